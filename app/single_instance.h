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

    // True when this copy now holds the lock; false when another live copy has it, or when the
    // lock could not be made at all (then problem() says why).
    bool acquire();
    bool held() const;
    void release();
    QString path() const { return path_; }
    // Empty unless the last acquire() failed for a reason other than another copy holding the lock.
    QString problem() const { return problem_; }

    static QString DefaultFolder();

private:
    QString path_;
    QString problem_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace telvir::app
