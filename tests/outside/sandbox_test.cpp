// The sandbox seen from inside: what every other test relies on.
#include <gtest/gtest.h>
#include <test_util.h>
#include <tool_run.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using varda::test::read_file;

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return {"<cannot open " + dir + ": " + std::strerror(errno) + ">"};
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// The first component below `dir` of the working directory, or "".
std::string top_dir_of_cwd_in(const std::string &dir)
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return "";
    std::string path = cwd;
    const std::string prefix = dir + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return "";
    path.erase(0, prefix.size());
    return path.substr(0, path.find('/'));
}

TEST(Sandbox, IsMarkedInTheEnvironment)
{
    const char *mark = std::getenv("VARDA_SANDBOX");
    ASSERT_NE(mark, nullptr);
    EXPECT_STREQ(mark, "1");
}

TEST(Sandbox, PrivateDirectoriesStartEmptyAndAreWritable)
{
    for (const char *dir : {"/tmp", "/dev/shm", "/sys", "/zelkan", "/opt/zedi8", "/home/expara", "/boot"}) {
        SCOPED_TRACE(dir);
        std::vector<std::string> found = entries(dir);
        // A working directory under /tmp (a checkout there) stays visible.
        std::erase(found, top_dir_of_cwd_in(dir));
        EXPECT_TRUE(found.empty()) << found.front();
        const std::string file = std::string(dir) + "/probe";
        std::ofstream(file) << "written";
        EXPECT_EQ(read_file(file), "written");
    }
    // Nested paths the board's code creates, e.g. its sysfs files.
    ASSERT_EQ(mkdir("/sys/class", 0755), 0) << std::strerror(errno);
}

TEST(Sandbox, KernelCommandLineIsWritable)
{
    EXPECT_EQ(read_file("/proc/cmdline"), "console=ttyS0,115200 root=/dev/ram0\n");
    const std::string line = "console=ttyS0,115200 serverip=10.0.0.1 ipaddr=10.0.0.2\n";
    std::ofstream("/proc/cmdline", std::ios::trunc) << line;
    EXPECT_EQ(read_file("/proc/cmdline"), line);
    EXPECT_EQ(read_file("/run/varda/cmdline"), line);
}

TEST(Sandbox, DevMemMapsSimulatedPhysicalMemory)
{
    const int fd = open("/dev/mem", O_RDWR | O_SYNC | O_NOFOLLOW);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // Above 4 GiB, except for a 32-bit build: under qemu-user 7.2 (armhf) its
    // mmap offsets are cut to 32 bits, an emulator fault the board lacks.
    constexpr off_t high = (off_t{sizeof(void *) == 8 ? 5 : 3} << 30) + 0x3000;
    constexpr std::size_t len = 0x2000;
    void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, high);
    close(fd);
    ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
    auto *words = static_cast<volatile std::uint32_t *>(map);
    words[0] = 0xC0FFEE01;
    words[len / 4 - 1] = 0xC0FFEE02;
    ASSERT_EQ(munmap(map, len), 0);

    const int mem = open("/run/varda/physmem", O_RDONLY);
    ASSERT_GE(mem, 0) << std::strerror(errno);
    std::uint32_t first = 0, last = 0;
    EXPECT_EQ(pread(mem, &first, 4, high), 4);
    EXPECT_EQ(pread(mem, &last, 4, high + len - 4), 4);
    struct stat st {};
    ASSERT_EQ(fstat(mem, &st), 0);
    close(mem);
    EXPECT_EQ(first, 0xC0FFEE01u);
    EXPECT_EQ(last, 0xC0FFEE02u);
    EXPECT_EQ(st.st_size, off_t{64} << 30);
    EXPECT_LT(st.st_blocks, 1024) << "physical memory must stay sparse";
}

TEST(Sandbox, HasItsOwnProcessNamespace)
{
    EXPECT_LT(getpid(), 10);
    int processes = 0;
    for (const std::string &name : entries("/proc"))
        processes += name.find_first_not_of("0123456789") == std::string::npos;
    EXPECT_GE(processes, 2);  // the sandbox's init and this test
    EXPECT_LT(processes, 10);
}

TEST(Sandbox, MachineChangingCommandsOnlyRecord)
{
    // Whatever the environment says, never run these outside a sandbox: on
    // the host, PIDs this small are the kernel's.
    ASSERT_LT(getpid(), 10);
    ASSERT_EQ(access("/run/varda/commands.log", F_OK), 0);
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"reboot", "reboot"},
        {"/sbin/reboot -f", "reboot -f"},
        {"/usr/sbin/poweroff", "poweroff"},
        {"mount -t tmpfs none /mnt", "mount -t tmpfs none /mnt"},
        {"umount /mnt", "umount /mnt"},
        {"mkfs.ext4 -F /dev/varda0", "mkfs.ext4 -F /dev/varda0"},
        {"mke2fs /dev/varda0", "mke2fs /dev/varda0"},
        {"insmod morvat.ko", "insmod morvat.ko"},
        {"modprobe -r ticora", "modprobe -r ticora"},
        {"swapoff -a", "swapoff -a"},
    };
    std::string expected;
    for (const auto &[command, recorded] : calls) {
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        expected += recorded + "\n";
    }
    EXPECT_EQ(read_file("/run/varda/commands.log"), expected);
    EXPECT_EQ(read_file("/proc/self/mountinfo").find(" /mnt "), std::string::npos);
    // reboot was a symbolic link to the service manager on the host: the
    // stand-in replaced the link, not the program behind it.
    if (access("/usr/bin/systemctl", F_OK) == 0) {
        EXPECT_EQ(read_file("/usr/bin/systemctl").substr(0, 4), "\x7f" "ELF");
    }
}

TEST(Sandbox, NetworkHasOnlyWorkingLoopback)
{
    struct if_nameindex *names = if_nameindex();
    ASSERT_NE(names, nullptr);
    std::vector<std::string> interfaces;
    for (struct if_nameindex *n = names; n->if_index != 0; ++n)
        interfaces.emplace_back(n->if_name);
    if_freenameindex(names);
    EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});

    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 1), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    const int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char byte = 'x';
    EXPECT_EQ(write(client, &byte, 1), 1);
    byte = 0;
    EXPECT_EQ(read(peer, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    for (int fd : {peer, client, server})
        close(fd);
}

TEST(Sandbox, DevHasTheUsualNodesAndPrivateTerminals)
{
    const int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    char buf[16];
    std::memset(buf, 0x5a, sizeof buf);
    EXPECT_EQ(read(zero, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
    close(zero);
    EXPECT_EQ(buf[0] | buf[15], 0);

    const int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    EXPECT_EQ(write(null, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
    close(null);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    EXPECT_EQ(slave, "/dev/pts/0");  // a terminal namespace of its own
    const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    close(master);
}

TEST(Sandbox, MachineWideSettingsStayOutOfReach)
{
    // Kernel settings are read-only; the sandbox's own network ones are not.
    EXPECT_LT(open("/proc/sys/kernel/printk", O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    const int fd = open("/proc/sys/net/ipv4/ip_forward", O_WRONLY);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    close(fd);

    // Neither the clock nor kernel modules may be changed.
    const std::string status = read_file("/proc/self/status");
    const std::size_t at = status.find("CapEff:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long effective = std::stoull(status.substr(at + 7), nullptr, 16);
    EXPECT_EQ(effective & (1ull << 25), 0u) << "CAP_SYS_TIME";
    EXPECT_EQ(effective & (1ull << 16), 0u) << "CAP_SYS_MODULE";
    EXPECT_NE(effective & (1ull << 21), 0u) << "CAP_SYS_ADMIN: the command stays root";
}

// A plain chroot, as one tries a distribution release: its root a directory
// inside another mount, no mount point, holding the sandbox and links into
// its /usr.  Made by the cases below in this sandbox's own mount namespace.
constexpr const char *kPlainChroot = "/tmp/chroot";

// Mounts only where PID 1 is the sandbox's init.
void require_own_init()
{
    ASSERT_LT(getpid(), 10);
    ASSERT_EQ(access("/run/varda/commands.log", F_OK), 0);
}

void make_plain_chroot(const std::string &root)
{
    ASSERT_NO_FATAL_FAILURE(require_own_init());
    for (const char *dir : {"", "/usr", "/proc", "/sys", "/dev", "/run", "/tmp", "/etc"})
        ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0) << dir << ": " << std::strerror(errno);
    for (const std::string link : {"bin", "lib", "lib64"})
        ASSERT_EQ(symlink(("usr/" + link).c_str(), (root + "/" + link).c_str()), 0) << std::strerror(errno);
    const std::string sandbox = root + "/varda-sandbox";
    std::ofstream(sandbox) << std::ifstream(VARDA_SANDBOX_EXE).rdbuf();
    ASSERT_EQ(chmod(sandbox.c_str(), 0755), 0);
}

// The chroot's /usr is a mount only because the test borrows this one.
void borrow_usr(const std::string &root)
{
    ASSERT_EQ(mount("/usr", (root + "/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
}

// The sandbox (its path in the chroot) started in the chroot, running the
// script; by default it exits 7 when it got its state directory.
varda::test::ChildRun sandbox_in_chroot(const std::string &root, const char *sandbox = "/varda-sandbox",
                                        const char *script = "test -e /run/varda/commands.log && exit 7")
{
    return varda::test::run_captured(true, [&] {
        if (chroot(root.c_str()) != 0 || chdir("/") != 0)
            _exit(99);
        unsetenv("VARDA_SANDBOX");
        execl(sandbox, "varda-sandbox", "/bin/sh", "-c", script, static_cast<char *>(nullptr));
        _exit(98);
    });
}

TEST(Sandbox, InAPlainChrootSaysHowToMakeTheRootAMountPoint)
{
    const std::string root = kPlainChroot;
    ASSERT_NO_FATAL_FAILURE(make_plain_chroot(root));
    ASSERT_NO_FATAL_FAILURE(borrow_usr(root));

    const varda::test::ChildRun run = sandbox_in_chroot(root);
    EXPECT_EQ(run.status, 125) << run.out;
    EXPECT_NE(run.out.find("/ is not a mount point here (a plain chroot?)"), std::string::npos) << run.out;
    // The order matters: the root bound onto itself first, /proc and /dev after.
    const std::size_t bind_at = run.out.find("    mount --bind DIR DIR ");
    const std::size_t proc_at = run.out.find("mount -t proc proc DIR/proc");
    const std::size_t chroot_at = run.out.find("    chroot DIR\n");
    ASSERT_NE(bind_at, std::string::npos) << run.out;
    EXPECT_LT(bind_at, proc_at) << run.out;
    EXPECT_LT(proc_at, chroot_at) << run.out;
    EXPECT_NE(chroot_at, std::string::npos) << run.out;

    auto mount_proc_and_dev = [&] {
        ASSERT_EQ(mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mount("/dev", (root + "/dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
            << std::strerror(errno);
    };

    // The usual recipe's order the other way round: /proc and /dev first,
    // then the bind, which hides them.  The sandbox says what is missing and
    // the order that works.
    mount_proc_and_dev();
    ASSERT_EQ(mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(borrow_usr(root));
    const varda::test::ChildRun hidden = sandbox_in_chroot(root);
    EXPECT_EQ(hidden.status, 125) << hidden.out;
    EXPECT_NE(hidden.out.find("/proc/self/mountinfo is missing here"), std::string::npos) << hidden.out;
    EXPECT_NE(hidden.out.find("bind the chroot's root onto itself first"), std::string::npos) << hidden.out;

    // What it says to do, on that root bound onto itself: /proc and /dev
    // mounted in it.
    mount_proc_and_dev();
    EXPECT_EQ(sandbox_in_chroot(root).status, 7);
    // Detached from the bind down to the chroot's own directory.
    for (const char *dir : {"", "/proc", "/dev", "/usr"})
        umount2((root + dir).c_str(), MNT_DETACH);
}

// The commands of the sandbox's chroot recipe: its lines indented by four.
std::vector<std::string> recipe_commands(const std::string &hint)
{
    std::vector<std::string> commands;
    std::istringstream lines(hint);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("    "))
            commands.push_back(line.substr(4));
    return commands;
}

// Mount id, parent id and mount point of each line of mountinfo.
struct MountEntry {
    int id = 0, parent = 0;
    std::string point;
};

std::vector<MountEntry> mount_entries()
{
    std::vector<MountEntry> entries;
    std::istringstream lines(read_file("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        MountEntry e;
        std::string device, mount_root;
        fields >> e.id >> e.parent >> device >> mount_root >> e.point;
        entries.push_back(e);
    }
    return entries;
}

// What umount -R does: the mount seen at a path and every mount on it,
// each after those on it, by path and without detaching; 0 or the first
// failure's errno.
int unmount_tree(const std::vector<MountEntry> &entries, const MountEntry &top)
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->parent == top.id)
            if (const int err = unmount_tree(entries, *it); err != 0)
                return err;
    if (umount2(top.point.c_str(), 0) == 0)
        return 0;
    const int err = errno;
    ADD_FAILURE() << "umount " << top.point << ": " << std::strerror(err);
    return err;
}

int unmount_tree(const std::string &dir)
{
    const std::vector<MountEntry> entries = mount_entries();
    const auto top = std::find_if(entries.rbegin(), entries.rend(), [&](const MountEntry &e) { return e.point == dir; });
    return top == entries.rend() ? EINVAL : unmount_tree(entries, *top);
}

// One command of the recipe (DIR: root) through the system calls it stands
// for; 0, the call's errno, or -1 for a command this does not know.
int follow_recipe_command(const std::string &command, const std::string &root)
{
    std::vector<std::string> a;
    std::istringstream words(command);
    for (std::string w; words >> w;)
        a.push_back(w == "DIR" ? root : w.starts_with("DIR/") ? root + w.substr(3) : w);
    auto call = [](int rc) { return rc == 0 ? 0 : errno; };
    if (a.size() == 4 && a[0] == "mount" && (a[1] == "--bind" || a[1] == "--rbind"))
        return call(mount(a[2].c_str(), a[3].c_str(), nullptr, MS_BIND | (a[1] == "--rbind" ? MS_REC : 0), nullptr));
    if (a.size() == 3 && a[0] == "mount" && a[1] == "--make-rslave")
        return call(mount(nullptr, a[2].c_str(), nullptr, MS_SLAVE | MS_REC, nullptr));
    if (a.size() == 5 && a[0] == "mount" && a[1] == "-t")
        return call(mount(a[3].c_str(), a[4].c_str(), a[2].c_str(), 0, nullptr));
    if (a.size() == 3 && a[0] == "umount" && a[1] == "-R")
        return unmount_tree(a[2]);
    return -1;
}

// This process in a mount namespace of its own until the end of the scope.
// Entering back puts the root and the working directory at that namespace's
// root, which in a chroot is not this process's: both are put back.
class OwnMountNamespace {
public:
    OwnMountNamespace()
        : home_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)),
          root_(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)),
          cwd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        entered_ = home_ >= 0 && root_ >= 0 && cwd_ >= 0 && unshare(CLONE_NEWNS) == 0;
    }
    ~OwnMountNamespace()
    {
        if (entered_ && (setns(home_, CLONE_NEWNS) != 0 || fchdir(root_) != 0 || chroot(".") != 0 || fchdir(cwd_) != 0))
            ADD_FAILURE() << "back to the test's mount namespace: " << std::strerror(errno);
        for (int fd : {home_, root_, cwd_})
            if (fd >= 0)
                close(fd);
    }
    bool entered() const { return entered_; }

private:
    int home_, root_, cwd_;
    bool entered_ = false;
};

// Where the machine's mounts are shared (systemd makes them so), a plain
// bind of /dev is a peer of the machine's /dev: unmounting its /dev/pts
// and /dev/shm would unmount the machine's too.  The recipe the sandbox
// gives, and the README with it, is followed here to the letter in a mount
// namespace given that propagation, the sandbox run in the chroot it makes,
// and undone: the namespace's mounts are then as they were.
TEST(Sandbox, ChrootRecipeFollowedAndUndoneLeavesTheMountsAsTheyWere)
{
    const std::string root = kPlainChroot;
    ASSERT_NO_FATAL_FAILURE(make_plain_chroot(root));
    ASSERT_NO_FATAL_FAILURE(borrow_usr(root));
    const varda::test::ChildRun hint = sandbox_in_chroot(root);
    ASSERT_EQ(hint.status, 125) << hint.out;
    const std::vector<std::string> commands = recipe_commands(hint.out);
    ASSERT_FALSE(commands.empty()) << hint.out;
    ASSERT_EQ(commands.back().rfind("umount", 0), 0u) << "no undo step\n" << hint.out;

    const std::string readme = read_file(VARDA_README);
    for (const std::string &command : commands)
        EXPECT_NE(readme.find(command), std::string::npos) << "not in the README: " << command;

    {
        OwnMountNamespace ns;
        ASSERT_TRUE(ns.entered()) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr), 0) << std::strerror(errno);
        const std::string before = read_file("/proc/self/mountinfo");
        ASSERT_NE(before.find(" /dev/pts "), std::string::npos) << before;

        for (const std::string &line : commands) {
            if (line == "chroot DIR") {
                // The borrowed /usr goes on the root's bind, and goes with it.
                ASSERT_NO_FATAL_FAILURE(borrow_usr(root));
                ASSERT_EQ(mount(nullptr, (root + "/usr").c_str(), nullptr, MS_SLAVE | MS_REC, nullptr), 0);
                const varda::test::ChildRun inside = sandbox_in_chroot(root);
                EXPECT_EQ(inside.status, 7) << inside.out;
                continue;
            }
            for (std::size_t from = 0; from <= line.size();) {
                const std::size_t to = std::min(line.find(" && ", from), line.size());
                const std::string step = line.substr(from, to - from);
                EXPECT_EQ(follow_recipe_command(step, root), 0) << step << " (" << line << ")";
                from = to + 4;
            }
        }

        EXPECT_EQ(read_file("/proc/self/mountinfo"), before);
    }
}

// Run in the sandbox: leaves its root the two ways a root process can, by
// entering its own mount namespace again and by climbing out of a chroot of
// its own, and writes a probe where each lands, but only where it finds the
// mark this sandbox left in its root, so that nothing lands on the machine
// if they got out.  Exits 7 when both landed in the sandbox's root.
constexpr const char *kLeaveTheRoot = R"(
: > /sandbox-mark || exit 90
nsenter --mount=/proc/self/ns/mnt sh -c 'test -e /sandbox-mark && : > /probe-setns' ||
  echo "entering its own mount namespace left the sandbox's root"
perl -e 'mkdir "/climb" or die; chroot "/climb" or die; chdir ".." for 1 .. 256; chroot "." or die;
  -e "/sandbox-mark" or exit 1; open(my $f, ">", "/probe-climb") or die' ||
  echo "climbing out of a chroot left the sandbox's root"
test -e /probe-setns && test -e /probe-climb && exit 7
)";

// The sandbox started in a chroot whose root is a bind of the test's own
// root, under private and under shared propagation (the latter as systemd
// leaves a machine, where pivot_root refuses a root whose parent is shared):
// the copy-on-write root is the root of the sandbox's mount namespace, and
// what a process there writes reaches neither the chroot nor the machine.
TEST(Sandbox, StartedInAChrootItsRootIsTheRootOfItsMountNamespace)
{
    ASSERT_NO_FATAL_FAILURE(require_own_init());
    const std::string root = "/tmp/bound-root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0) << std::strerror(errno);
    for (const unsigned long propagation : {MS_PRIVATE, MS_SHARED}) {
        SCOPED_TRACE(propagation == MS_SHARED ? "shared" : "private");
        OwnMountNamespace ns;
        ASSERT_TRUE(ns.entered()) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | propagation, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mount("/", root.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, root.c_str(), nullptr, MS_SLAVE | MS_REC, nullptr), 0) << std::strerror(errno);

        const varda::test::ChildRun run = sandbox_in_chroot(root, VARDA_SANDBOX_EXE, kLeaveTheRoot);
        EXPECT_EQ(run.status, 7) << run.out;
        for (const char *name : {"/sandbox-mark", "/probe-setns", "/probe-climb", "/climb"}) {
            EXPECT_NE(access(name, F_OK), 0) << name << " reached the machine";
            EXPECT_NE(access((root + name).c_str(), F_OK), 0) << name << " reached the chroot";
        }
    }
}

}  // namespace
