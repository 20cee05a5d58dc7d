#include "app/single_instance.h"

#include "app/app_texts.h"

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
    if (file.isDir()) reason = QStringLiteral("a folder of that name stands in its place");
    else if (!folder.isDir()) reason = QStringLiteral("its folder does not exist");
    else if (lock_->error() == QLockFile::PermissionError) reason = QStringLiteral("no permission to write there");
    else reason = QStringLiteral("the file cannot be created there");
    problem_ = QStringLiteral("The single-instance lock %1 cannot be made: %2. A second copy of the station "
                              "started meanwhile would not be refused; point XDG_RUNTIME_DIR at a writable "
                              "folder of your own.")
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
