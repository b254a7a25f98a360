#pragma once
// Runs a part of a test as a user without rights to other users' files, so
// that what a test makes unreadable stays unreadable to the program also
// when the suite runs as root (as CI does): root reads any file whatever its
// permission bits.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qztest {

// User and group "nobody".
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `part` in a forked child: as root the child first drops to user and
// group nobody (its supplementary groups too), as any other user it keeps
// its own. True when the child dropped its rights and `part` returned; what
// `part` finds it leaves in files, which that user must be able to write.
inline bool RunUnprivileged(const std::function<void()>& part)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0))
            _exit(1);
        part();
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qztest
