// Starts a program and times it from its exec to the MapNotify of its
// top-level window, seen on the root window with SubstructureNotify.
//
//   bench_mapwatch [--focus] [--timeout SECONDS] -- PROGRAM [ARGS...]
//
// Prints one line, "pid=P exec_ns=T0 map_ns=T1 window=0xW" (CLOCK_MONOTONIC),
// once the window is mapped, then waits for the program and exits with its
// status. --focus then gives the window the input focus, as a window manager
// would, so that its caret blinks as on a desktop. The stopwatch reads the
// clock when the X connection becomes readable, before it parses the event.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "bench_mapwatch: %s\n", what.c_str());
    std::exit(2);
}

// The program's pid as its toolkit publishes it, or -1.
long WindowPid(Display *display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data != nullptr)
        XFree(data);
    return pid;
}

int ExitStatus(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 2;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char *argv[])
{
    bool focus = false;
    double timeoutSeconds = 30;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--focus")
            focus = true;
        else if (arg == "--timeout" && first + 1 < argc)
            timeoutSeconds = std::atof(argv[++first]);
        else if (arg == "--") {
            ++first;
            break;
        } else
            Fail("usage: bench_mapwatch [--focus] [--timeout SECONDS] -- PROGRAM [ARGS...]");
    }
    if (first >= argc)
        Fail("no program given");

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        Fail("cannot open the display");
    const int xfd = ConnectionNumber(display);
    fcntl(xfd, F_SETFD, fcntl(xfd, F_GETFD) | FD_CLOEXEC);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    // The child reports the instant of its exec through this pipe.
    int clock[2];
    if (pipe2(clock, O_CLOEXEC) != 0)
        Fail("pipe");
    const pid_t child = fork();
    if (child < 0)
        Fail("fork");
    if (child == 0) {
        const long long execNs = NowNs();
        if (write(clock[1], &execNs, sizeof execNs) != sizeof execNs)
            _exit(127);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    close(clock[1]);
    long long execNs = 0;
    if (read(clock[0], &execNs, sizeof execNs) != sizeof execNs)
        Fail("the child did not start");
    close(clock[0]);

    // Events read in one batch share the instant the connection became readable.
    const long long deadline = execNs + static_cast<long long>(timeoutSeconds * 1e9);
    Window mapped = None;
    long long mapNs = 0;
    long long batchNs = NowNs();
    for (;;) {
        while (mapped == None && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect
                && WindowPid(display, event.xmap.window) == child) {
                mapped = event.xmap.window;
                mapNs = batchNs;
            }
        }
        if (mapped != None)
            break;
        if (NowNs() > deadline)
            Fail("no window was mapped in time");
        if (waitpid(child, nullptr, WNOHANG) == child)
            Fail("the program ended before it mapped a window");
        pollfd readable{xfd, POLLIN, 0};
        if (poll(&readable, 1, 100) < 0 && errno != EINTR)
            Fail("poll");
        batchNs = NowNs();
    }
    if (focus) {
        XSetInputFocus(display, mapped, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
    }
    std::printf("pid=%ld exec_ns=%lld map_ns=%lld window=0x%lx\n", static_cast<long>(child), execNs,
                mapNs, mapped);
    std::fflush(stdout);
    XCloseDisplay(display);
    return ExitStatus(child);
}
