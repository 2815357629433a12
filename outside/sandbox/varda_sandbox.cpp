// varda-sandbox: runs a command in a private copy of this machine.
//
//   varda-sandbox [--] command [args...]
//
// The command gets its own mount, PID, network, IPC and UTS namespaces over a
// copy-on-write view of the root filesystem, with fresh /tmp, /run, /dev, /sys
// and board directories, simulated physical memory behind /dev/mem, its own
// /proc/cmdline, and recording stand-ins for the commands that would change
// the machine.  The exit status is the command's (128 + signal when killed;
// 125 when the sandbox could not be set up).
//
// Every test case runs through this, so set-up uses system calls only.
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Directories that start empty in every sandbox: a fresh tmpfs each.
constexpr std::array kPrivateDirs = {
    "/tmp", "/run", "/sys",
    // The board's own directories.
    "/zelkan", "/opt/zedi8", "/home/expara", "/boot",
};

// Commands that would change the machine; inside the sandbox they only
// append their command line to /run/varda/commands.log.
constexpr std::array kShadowedCommands = {
    "reboot", "poweroff", "halt", "shutdown", "telinit", "kexec",
    "mount", "umount", "swapon", "swapoff", "mkswap",
    "mkfs", "mkfs.ext2", "mkfs.ext3", "mkfs.ext4", "mkfs.vfat", "mkfs.fat",
    "mkfs.msdos", "mke2fs",
    "insmod", "rmmod", "modprobe",
};
// Where they are shadowed (directories that are symbolic links are skipped:
// their targets are in the list).
constexpr std::array kCommandDirs = {
    "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
};

// Host device nodes that are safe to share.
constexpr std::array kDevNodes = {"null", "zero", "full", "random", "urandom", "tty"};

// Host mounts that are never carried into the sandbox: it has its own.
constexpr std::array kHostOnly = {"/proc", "/sys", "/dev", "/run", "/tmp"};

// Capabilities the command does not get: the machine's clock and kernel
// modules are not namespaced.
constexpr std::array kDroppedCaps = {CAP_SYS_TIME, CAP_SYS_MODULE};

constexpr off_t kPhysMemSize = off_t{64} << 30;
constexpr std::string_view kDefaultCmdline = "console=ttyS0,115200 root=/dev/ram0\n";
constexpr std::string_view kEmptyMtd = "dev:    size   erasesize  name\n";

// Set-up makes the root the mount namespace's own first (in a chroot it is
// not), then runs in three stages.  First, on the host's root, a scratch tmpfs
// over /run takes the overlay's upper layers and the overlay of / is mounted
// at kRoot.  Then pivot_root moves into the overlay and the host's root to
// kHost: from here on absolute paths, absolute symbolic links included, are
// the sandbox's own, so nothing written can land on the host; host paths
// serve only as mount sources.  Last, the host's root is detached and the
// sandbox's own /run is made.
constexpr std::string_view kRoot = "/run/root";
constexpr std::string_view kHost = "/run";
const char *g_scratch = "/run";  // "/run/run" once the host's root is at kHost

constexpr int kSetupFailed = 125;

// Set when we are not root and map root in a user namespace of our own.
bool g_user_namespace = false;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "varda-sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    _exit(kSetupFailed);
}

bool under(std::string_view path, std::string_view dir)
{
    if (dir == "/")
        return true;
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string host(std::string_view path)
{
    return path == "/" ? std::string(kHost) : std::string(kHost).append(path);
}

void do_mount(const std::string &src, const std::string &target, const char *type,
              unsigned long flags, const std::string &data = {})
{
    if (mount(src.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        fail("mount " + target);
}

void bind(const std::string &src, const std::string &target, unsigned long extra = 0)
{
    do_mount(src, target, nullptr, MS_BIND | extra);
}

void make_dirs(const std::string &path, mode_t mode = 0755)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            fail("mkdir " + part);
    }
}

void tmpfs(const std::string &target, const char *mode)
{
    make_dirs(target);
    do_mount("tmpfs", target, "tmpfs", MS_NOSUID | MS_NODEV, std::string("mode=") + mode);
}

void write_file(const std::string &path, std::string_view text, mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail("create " + path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("write " + path);
    close(fd);
}

void write_proc_file(const char *path, std::string_view text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail(std::string("write ") + path);
    close(fd);
}

void symlink_at(const char *target, const std::string &link)
{
    if (symlink(target, link.c_str()) != 0)
        fail("symlink " + link);
}

// A copy-on-write view of the host directory lower at target; changes land
// in the scratch tmpfs and vanish with the sandbox.
void overlay(const std::string &lower, const std::string &target)
{
    static int count = 0;
    const std::string layer = std::string(g_scratch) + "/layer" + std::to_string(count++);
    make_dirs(layer + "/upper");
    make_dirs(layer + "/work");
    make_dirs(target);
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    if (mount("overlay", target.c_str(), "overlay", 0, options.c_str()) == 0)
        return;
    if (!g_user_namespace)
        fail("mount " + target);
    // Inside a user namespace the overlay keeps its metadata in user xattrs,
    // and the kernel refuses a lower layer with host mounts below it.
    if (mount("overlay", target.c_str(), "overlay", 0, (options + ",userxattr").c_str()) != 0)
        fail("copy-on-write view of " + lower + " in a user namespace (run as root)");
}

// Mount points in /proc/self/mountinfo escape blanks and backslashes as \ooo.
std::string unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> host_mount_points()
{
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr)
        fail("open /proc/self/mountinfo");
    std::vector<std::string> points;
    char *line = nullptr;
    std::size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        // "id parent major:minor root mount-point ..."
        std::string_view rest(line);
        for (int skip = 0; skip < 4 && !rest.empty(); ++skip)
            rest.remove_prefix(std::min(rest.find(' '), rest.size() - 1) + 1);
        points.push_back(unescape(rest.substr(0, rest.find(' '))));
    }
    std::free(line);
    std::fclose(f);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// True when the sandbox writes somewhere below path (or at it): such a host
// mount is overlaid rather than bound, so the writes stay in the sandbox.
bool written_below(std::string_view path)
{
    auto below = [&](const char *dir) { return under(dir, path); };
    return std::any_of(kPrivateDirs.begin(), kPrivateDirs.end(), below) ||
           std::any_of(kCommandDirs.begin(), kCommandDirs.end(), below);
}

// Host filesystems mounted below / (a build tree on another disk, say) stay
// visible; the overlay of / alone would show their empty mount points.
void carry_host_mounts(const std::vector<std::string> &points)
{
    std::vector<std::string> bound;
    for (const std::string &point : points) {
        auto inside = [&](const auto &dir) { return under(point, dir); };
        if (point == "/" || std::any_of(kHostOnly.begin(), kHostOnly.end(), inside) ||
            std::any_of(kPrivateDirs.begin(), kPrivateDirs.end(), inside) ||
            std::any_of(bound.begin(), bound.end(), inside))
            continue;
        if (written_below(point)) {
            overlay(host(point), point);
        } else {
            bind(host(point), point, MS_REC);
            bound.push_back(point);
        }
    }
}

// A working directory below a private directory (a tree checked out in /tmp)
// would vanish under the fresh tmpfs: show its top directory there, copy-on-
// write.
void keep_working_dir(const std::string &cwd)
{
    for (const char *dir : kPrivateDirs) {
        if (!under(cwd, dir) || cwd == dir || dir == kHost)
            continue;
        const std::string top = cwd.substr(0, cwd.find('/', std::strlen(dir) + 1));
        overlay(host(top), top);
        return;
    }
}

void setup_proc()
{
    constexpr unsigned long kProcFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    do_mount("proc", "/proc", "proc", kProcFlags);
    // Kernel settings and SysRq are the machine's, not the namespace's; the
    // network settings are the sandbox's own.
    for (const char *path : {"/proc/sys", "/proc/sysrq-trigger"}) {
        if (access(path, F_OK) != 0)
            continue;  // not in every kernel
        bind(path, path);
        bind({}, path, MS_REMOUNT | kProcFlags | MS_RDONLY);
    }
    bind("/proc/sys/net", "/proc/sys/net");
    bind({}, "/proc/sys/net", MS_REMOUNT | kProcFlags);
}

void setup_dev()
{
    const std::string dev = "/dev";
    do_mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755");
    for (const char *node : kDevNodes) {
        write_file(dev + "/" + node, {}, 0666);
        bind(host(dev + "/" + node), dev + "/" + node);
    }
    make_dirs(dev + "/pts");
    do_mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC,
             "newinstance,ptmxmode=0666,mode=0620");
    symlink_at("pts/ptmx", dev + "/ptmx");
    tmpfs(dev + "/shm", "1777");
    symlink_at("/proc/self/fd", dev + "/fd");
    symlink_at("/proc/self/fd/0", dev + "/stdin");
    symlink_at("/proc/self/fd/1", dev + "/stdout");
    symlink_at("/proc/self/fd/2", dev + "/stderr");
}

// /run/varda holds the simulated board's state for the sandbox's lifetime.
void setup_state()
{
    const std::string state = "/run/varda";
    make_dirs(state);

    const std::string physmem = state + "/physmem";
    const int fd = open(physmem.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("create " + physmem);
    if (ftruncate(fd, kPhysMemSize) != 0)
        fail("size " + physmem);
    close(fd);
    write_file("/dev/mem", {}, 0600);
    bind(physmem, "/dev/mem");

    write_file(state + "/cmdline", kDefaultCmdline);
    bind(state + "/cmdline", "/proc/cmdline");
    write_file(state + "/mtd", kEmptyMtd);
    // Kernels without MTD have no /proc/mtd to cover.
    if (access("/proc/mtd", F_OK) == 0)
        bind(state + "/mtd", "/proc/mtd");
    write_file(state + "/commands.log", {});
}

void shadow_commands()
{
    for (const char *dir : kCommandDirs) {
        const std::string path = dir;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        for (const char *name : kShadowedCommands) {
            const std::string file = path + "/" + name;
            // Unlink first: writing through a symbolic link would replace its target.
            if (unlink(file.c_str()) != 0 && errno != ENOENT)
                fail("unlink " + file);
            write_file(file,
                       std::string("#!/bin/sh\n# Sandbox stand-in: records the call, changes nothing.\n"
                                   "printf '%s\\n' \"") +
                           name + "${*:+ $*}\" >> /run/varda/commands.log\n",
                       0755);
        }
    }
}

void enter_root()
{
    if (chdir(std::string(kRoot).c_str()) != 0)
        fail("chdir " + std::string(kRoot));
    const std::string put_old(kHost.substr(1));
    if (syscall(SYS_pivot_root, ".", put_old.c_str()) != 0)
        fail("pivot_root");
    if (chdir("/") != 0)
        fail("chdir /");
    g_scratch = "/run/run";
}

// The same directory on the same mount: a bind of / shows the same inode on
// another mount.
bool same_place(int fd, const char *path)
{
    struct statx a {}, b {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &a) != 0 ||
        statx(AT_FDCWD, path, 0, STATX_INO | STATX_MNT_ID, &b) != 0)
        fail("statx /");
    return a.stx_mnt_id == b.stx_mnt_id && a.stx_ino == b.stx_ino && a.stx_dev_major == b.stx_dev_major &&
           a.stx_dev_minor == b.stx_dev_minor;
}

// In a chroot the mount namespace's root is the machine's /: a process of the
// sandbox that entered its own namespace again, or climbed out of a chroot of
// its own, would stand on the machine's files.  So a copy of the chroot's root
// with its mounts becomes the namespace's root and the machine's is detached,
// after every mount of the namespace is made private (entering the namespace
// again gets to its root), so that nothing done here reaches the machine.  A
// copy, not the chroot's own mount: in a user namespace that one is locked to
// its parent and pivot_root refuses it.
void make_root_the_namespace_root()
{
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int ns = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (root < 0 || ns < 0 || setns(ns, CLONE_NEWNS) != 0)
        fail("enter the mount namespace at its root");
    close(ns);
    if (!same_place(root, "/")) {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("make the mount namespace private");
        const int copy = open_tree(root, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH);
        if (copy < 0 || move_mount(copy, "", root, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0 ||
            fchdir(copy) != 0)
            fail("copy the chroot's root");
        // The machine's root goes on top of the copy, and is detached from there.
        if (syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0)
            fail("make the chroot's root the mount namespace's");
        close(copy);
    }
    close(root);
    if (chdir("/") != 0)
        fail("chdir /");
}

void loopback_up()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        fail("socket");
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &req) != 0)
        fail("get flags of lo");
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &req) != 0)
        fail("bring lo up");
    close(s);
}

void build_sandbox(const std::string &cwd)
{
    make_root_the_namespace_root();
    const std::vector<std::string> host_mounts = host_mount_points();
    do_mount("tmpfs", g_scratch, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700");
    overlay("/", std::string(kRoot));
    enter_root();

    carry_host_mounts(host_mounts);
    for (const char *dir : kPrivateDirs)
        if (dir != kHost)
            tmpfs(dir, std::string_view(dir) == "/tmp" ? "1777" : "0755");
    keep_working_dir(cwd);
    setup_dev();
    if (umount2(std::string(kHost).c_str(), MNT_DETACH) != 0)
        fail("detach the host's root");

    tmpfs(std::string(kHost), "0755");
    setup_proc();
    setup_state();
    shadow_commands();
    if (chdir(cwd.c_str()) != 0)
        fail("chdir " + cwd);
    loopback_up();
    for (int cap : kDroppedCaps)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            fail("drop capability " + std::to_string(cap));
    if (setenv("VARDA_SANDBOX", "1", 1) != 0)
        fail("setenv");
}

int status_of(int wstatus)
{
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : WEXITSTATUS(wstatus);
}

volatile pid_t g_forward_to = 0;

void forward_signal(int sig)
{
    if (g_forward_to > 0)
        kill(g_forward_to, sig);
}

// Termination requests reach the command; SIGINT and SIGQUIT from a terminal
// reach it directly, as it shares our process group.
void forward_termination(pid_t to)
{
    g_forward_to = to;
    struct sigaction act {};
    act.sa_handler = forward_signal;
    for (int sig : {SIGTERM, SIGHUP})
        sigaction(sig, &act, nullptr);
}

[[noreturn]] void exec_command(char **argv)
{
    execvp(argv[0], argv);
    std::fprintf(stderr, "varda-sandbox: %s: %s\n", argv[0], std::strerror(errno));
    _exit(errno == ENOENT ? 127 : 126);
}

// PID 1 of the sandbox: runs the command, reaps every orphan, and ends with
// the command, which takes the rest of the namespace down with it.
[[noreturn]] void run_init(char **argv)
{
    const pid_t command = fork();
    if (command < 0)
        fail("fork");
    if (command == 0)
        exec_command(argv);
    forward_termination(command);
    for (;;) {
        int wstatus = 0;
        const pid_t pid = wait(&wstatus);
        if (pid == command)
            _exit(status_of(wstatus));
        if (pid < 0 && errno != EINTR)
            fail("wait");
    }
}

void become_root()
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0)
        return;
    g_user_namespace = true;
    if (unshare(CLONE_NEWUSER) != 0) {
        std::fprintf(stderr,
                     "varda-sandbox: needs root, or user namespaces to map root (%s)\n",
                     std::strerror(errno));
        _exit(kSetupFailed);
    }
    write_proc_file("/proc/self/setgroups", "deny");
    write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Nested use runs the command in the sandbox it is in.  The state directory
// must be there too: VARDA_SANDBOX alone, set by hand on the host, must not
// let tests loose on the machine.
bool inside_sandbox()
{
    return std::getenv("VARDA_SANDBOX") != nullptr && access("/run/varda/commands.log", F_OK) == 0;
}

// A chroot to run in needs its root to be a mount point and the machine's
// /proc and /dev inside it, in that order: a bind of the root onto itself
// made after them hides them.  The binds are made slaves: where the
// machine's mounts are shared (systemd), unmounting a peer of /dev's
// /dev/pts and /dev/shm would unmount the machine's own as well.
void print_chroot_recipe()
{
    std::fprintf(stderr,
                 "  On the machine, as root, bind the chroot's root onto itself first, then mount\n"
                 "  /proc, /sys and /dev in it, then enter it (DIR: the chroot's root):\n"
                 "    mount --bind DIR DIR && mount --make-rslave DIR\n"
                 "    mount -t proc proc DIR/proc && mount -t sysfs sys DIR/sys\n"
                 "    mount --rbind /dev DIR/dev && mount --make-rslave DIR/dev\n"
                 "    chroot DIR\n"
                 "  When done, after leaving the chroot, undo the mounts (as slaves, the machine's\n"
                 "  own /dev/pts and /dev/shm stay):\n"
                 "    umount -R DIR\n");
}

// In a plain chroot / is a directory inside one of the machine's mounts,
// whose propagation cannot be changed from here.  Were it shared, every
// mount made below it (a bind of / onto itself included) would also appear
// on the machine and outlive the sandbox, so the sandbox does not start.
[[noreturn]] void explain_root_not_mount_point()
{
    std::fprintf(stderr,
                 "varda-sandbox: / is not a mount point here (a plain chroot?), so the sandbox's mounts\n"
                 "  cannot be kept from the machine's own.\n");
    print_chroot_recipe();
    _exit(kSetupFailed);
}

// The sandbox reads the machine's mounts and shares its null, zero, tty...
// nodes; a chroot without /proc or /dev has neither.
void require_proc_and_dev()
{
    for (const char *path : {"/proc/self/mountinfo", "/dev/null"}) {
        if (access(path, F_OK) == 0)
            continue;
        std::fprintf(stderr, "varda-sandbox: %s is missing here (/proc or /dev not mounted in a chroot?)\n",
                     path);
        print_chroot_recipe();
        _exit(kSetupFailed);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: varda-sandbox [--] command [args...]\n");
        return kSetupFailed;
    }
    char **command = argv + first;
    if (inside_sandbox())
        exec_command(command);

    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        fail("getcwd");
    cwd.resize(std::strlen(cwd.c_str()));

    become_root();
    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0)
        fail("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno == EINVAL)
            explain_root_not_mount_point();
        fail("make / private");
    }
    require_proc_and_dev();

    const pid_t init = fork();
    if (init < 0)
        fail("fork");
    if (init == 0) {
        // The sandbox must not outlive us (ctest kills us on a time-out).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        build_sandbox(cwd);
        run_init(command);
    }
    forward_termination(init);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int wstatus = 0;
    while (waitpid(init, &wstatus, 0) < 0)
        if (errno != EINTR)
            fail("wait");
    return status_of(wstatus);
}
