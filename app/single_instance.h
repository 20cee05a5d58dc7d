#pragma once
// The single-instance guard "Obnovl": a lock file in the user's runtime folder. A copy that
// crashed leaves a lock whose process is gone, which the next start takes over.
#include <QLockFile>
#include <QString>

#include <memory>

namespace telvir::app {

class SingleInstanceGuard {
public:
    // `folder` empty: the runtime folder (XDG_RUNTIME_DIR, else the temporary folder).
    explicit SingleInstanceGuard(const QString& folder = {});
    ~SingleInstanceGuard();   // removes the lock when this copy holds it

    // True when this copy now holds the lock; false when another live copy has it.
    bool acquire();
    bool held() const;
    void release();
    QString path() const { return path_; }

    static QString DefaultFolder();

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace telvir::app
