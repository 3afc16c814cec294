// Start-up as the X server sees it: starts a program and reports when the server mapped its
// window and when the first drawing landed in it, in milliseconds after the program was started.
//
//   first_paint WIDTH HEIGHT TIMEOUT_MS -- PROGRAM [ARGS...]
//
// Prints one line, "map <ms> paint <ms> paint_server <ms> cpu <ms>", and ends the program
// (SIGTERM); what the program itself writes goes to /dev/null. cpu is the CPU time the program's
// threads had had when this process read the paint report.
// Nothing the program does can move these figures: the window is found by the server's own
// CreateNotify and MapNotify (the first top-level window of WIDTH x HEIGHT), and the paint is the
// DAMAGE extension's report of the first drawing into that window, with the server's timestamp.
// The server's clock is CLOCK_MONOTONIC in milliseconds, the one the start is taken on here, so
// paint_server does not depend on when this process gets to read the event; map and paint are
// the moments this process read the events, in microseconds.
//
// libxcb has no DAMAGE binding installed here (libxcb-damage0-dev), and the two requests it
// takes are written out by hand below.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern char** environ;

namespace {

xcb_extension_t damageExtension = {"DAMAGE", 0};

struct DamageQueryVersionRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint32_t clientMajor;
    std::uint32_t clientMinor;
};

struct DamageCreateRequest {
    std::uint8_t majorOpcode;
    std::uint8_t minorOpcode;
    std::uint16_t length;
    std::uint32_t damage;
    std::uint32_t drawable;
    std::uint8_t level;
    std::uint8_t pad[3];
};

struct DamageNotifyEvent {
    std::uint8_t responseType;
    std::uint8_t level;
    std::uint16_t sequence;
    std::uint32_t drawable;
    std::uint32_t damage;
    std::uint32_t timestamp;
    xcb_rectangle_t area;
    xcb_rectangle_t geometry;
};

constexpr std::uint8_t DamageReportNonEmpty = 3;

template <typename Request>
unsigned sendDamage(xcb_connection_t* c, std::uint8_t opcode, Request& request, bool reply) {
    xcb_protocol_request_t how{};
    how.count = 2;
    how.ext = &damageExtension;
    how.opcode = opcode;
    how.isvoid = reply ? 0 : 1;
    struct iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = -sizeof request & 3;
    return xcb_send_request(c, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &how);
}

// CPU time the program's threads have had so far, in milliseconds (the scheduler's own count, in
// nanoseconds: not the tick-rounded utime and stime).
double cpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            if (FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
                unsigned long long ns = 0;
                if (std::fscanf(f, "%llu", &ns) == 1)
                    total += static_cast<double>(ns) / 1e6;
                std::fclose(f);
            }
        }
        closedir(dir);
    }
    return total;
}

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "first_paint: %s\n", why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0)
        fail("usage: first_paint WIDTH HEIGHT TIMEOUT_MS -- PROGRAM [ARGS...]");
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const double timeoutMs = std::atof(argv[3]);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        fail("cannot connect to the X server named by DISPLAY");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &damageExtension);
    if (damage == nullptr || !damage->present)
        fail("the X server has no DAMAGE extension");
    DamageQueryVersionRequest version{0, 0, 0, 1, 1};
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_wait_for_reply(c, sendDamage(c, 0, version, true), &error));
    if (error != nullptr)
        fail("DAMAGE QueryVersion failed");

    // Top-level windows are the root's children: their creation and mapping come to us.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::free(xcb_request_check(
        c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask)));

    const double started = nowMs();
    // What the program says is not ours to print: it goes to /dev/null.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[5], &quiet, nullptr, argv + 5, environ) != 0)
        fail(std::string("cannot start ") + argv[5]);
    posix_spawn_file_actions_destroy(&quiet);

    std::uint32_t window = 0;
    std::optional<double> mapped, painted;
    std::optional<std::uint32_t> paintStamp;
    double cpu = 0;
    const int fd = xcb_get_file_descriptor(c);
    while (!painted) {
        const double left = started + timeoutMs - nowMs();
        if (left <= 0)
            break;
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (e == nullptr) {
            if (xcb_connection_has_error(c))
                fail("lost the X server");
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left) + 1);
            continue;
        }
        const double at = nowMs();
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY && window == 0) {
            auto* created = reinterpret_cast<xcb_create_notify_event_t*>(e);
            if (created->parent == screen->root && created->width == width &&
                created->height == height) {
                window = created->window;
                // Created before it can be drawn in: no drawing goes unseen.
                DamageCreateRequest watch{
                    0, 1, 0, xcb_generate_id(c), window, DamageReportNonEmpty, {0, 0, 0}};
                sendDamage(c, 1, watch, false);
                xcb_flush(c);
            }
        } else if (type == XCB_MAP_NOTIFY && window != 0 && !mapped) {
            if (reinterpret_cast<xcb_map_notify_event_t*>(e)->window == window)
                mapped = at;
        } else if (type == damage->first_event && window != 0) {
            auto* notify = reinterpret_cast<DamageNotifyEvent*>(e);
            if (notify->drawable == window) {
                painted = at;
                paintStamp = notify->timestamp;
                cpu = cpuMs(pid);
            }
        } else if (type == 0) {
            fail("X error " +
                 std::to_string(reinterpret_cast<xcb_generic_error_t*>(e)->error_code));
        }
        std::free(e);
    }

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    xcb_disconnect(c);
    if (!painted)
        fail(window == 0 ? "no window of that size appeared" : "the window was never drawn");
    // The server's millisecond clock wraps at 2^32; the difference is taken in that arithmetic.
    const auto startStamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(started));
    const std::uint32_t serverMs = *paintStamp - startStamp;
    std::printf("map %.3f paint %.3f paint_server %u cpu %.3f\n", mapped ? *mapped - started : -1.0,
                *painted - started, serverMs, cpu);
    return 0;
}
