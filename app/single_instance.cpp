#include "app/single_instance.h"

#include "ui/window_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace telvir::app {

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : path_(QDir(folder.isEmpty() ? DefaultFolder() : folder).filePath(QString::fromUtf8(startupTexts::InstanceLockName) + QStringLiteral(".lock"))),
      lock_(std::make_unique<QLockFile>(path_)) {
    // Only a dead owner makes the lock stale: a station may run for hours.
    lock_->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::acquire() {
    problem_.clear();
    if (lock_->isLocked()) return true;
    if (lock_->tryLock(0)) return true;
    // Only a lock file that another copy holds means "already open". A missing or read-only folder,
    // or a folder in the lock's place, must not be reported as a running copy.
    const QFileInfo file(path_);
    if (lock_->error() == QLockFile::LockFailedError && !file.isDir()) return false;
    const QFileInfo folder(file.absolutePath());
    QString reason;
    if (file.isDir()) reason = QStringLiteral("на его месте стоит папка с тем же именем");
    else if (!folder.isDir()) reason = QStringLiteral("его папки нет");
    else if (lock_->error() == QLockFile::PermissionError) reason = QStringLiteral("нет права записи в эту папку");
    else reason = QStringLiteral("файл там не создаётся");
    problem_ = QStringLiteral("Не удалось создать файл блокировки второго экземпляра: %2. Вторая копия программы, "
                              "запущенная сейчас, не будет остановлена; укажите в XDG_RUNTIME_DIR свою папку, "
                              "доступную для записи.\n\n%1")
                   .arg(QDir::toNativeSeparators(path_), reason);
    return false;
}

bool SingleInstanceGuard::held() const { return lock_->isLocked(); }

void SingleInstanceGuard::release() {
    if (lock_->isLocked()) lock_->unlock();
}

QString SingleInstanceGuard::DefaultFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

} // namespace telvir::app
