// quorvel-e2e-x: the X side of the end-to-end tests, beside xdotool.
//
//   quorvel-e2e-x grab OUT.png                 the whole screen as a PNG
//   quorvel-e2e-x close TITLE                  asks the window named TITLE to close, as a window manager does
//   quorvel-e2e-x wait-pixel X Y R G B TOL MS  waits until the screen pixel at X,Y is within TOL of R,G,B
//                                              (each channel); prints the milliseconds waited, status 1 on
//                                              time-out
//   quorvel-e2e-x match A.png B.png X Y W H TOL  status 0 when the two pictures agree in the rectangle
//                                              (each channel within TOL on 99% of its pixels)
//   quorvel-e2e-x has-color X Y W H R G B TOL  status 0 when some screen pixel in the rectangle is
//                                              within TOL of R,G,B
//   quorvel-e2e-x pack DIR OUT.osz             the files of DIR (no sub-folders) as a ZIP archive
//   quorvel-e2e-x drop X Y PATH...             drags the files and folders onto the window under the
//                                              screen point X,Y and drops them there, as a file manager
//                                              does (XDND: a text/uri-list of file:// URIs); status 0
//                                              once the window has said it took them
//   quorvel-e2e-x wait-change X Y W H MS       waits until the rectangle on screen changes; prints the
//                                              milliseconds waited, status 1 on time-out
//   quorvel-e2e-x wait-stable X Y W H QUIET MS waits until the rectangle has stayed the same for QUIET
//                                              milliseconds; prints the milliseconds waited, status 1
//                                              on time-out
//
// The display is $DISPLAY.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zip.h>

#include <filesystem>

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_file.h"
#include "platform/image.h"

namespace {

using qv::platform::Bitmap;
using qv::platform::Color;

// The connection and the images it hands out are freed however a command
// ends, so that the tool exits clean under the leak checker.
struct CloseDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

struct DestroyImage {
    void operator()(XImage* img) const { XDestroyImage(img); }
};
using ImagePtr = std::unique_ptr<XImage, DestroyImage>;

DisplayPtr open() {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) {
        std::fprintf(stderr, "quorvel-e2e-x: cannot open display\n");
        std::exit(2);
    }
    return d;
}

Bitmap grab(Display* d, int x, int y, int w, int h) {
    Window root = DefaultRootWindow(d);
    ImagePtr img(XGetImage(d, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
    Bitmap out(w, h);
    if (!img) return out;
    if (img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->blue_mask == 0xff) {
        for (int j = 0; j < h; ++j) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(img->data + std::ptrdiff_t(j) * img->bytes_per_line);
            for (int i = 0; i < w; ++i) {
                std::uint32_t p = row[i];
                out.Set(i, j, {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255});
            }
        }
        return out;
    }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            unsigned long p = XGetPixel(img.get(), i, j);
            out.Set(i, j, {std::uint8_t((p >> 16) & 0xff), std::uint8_t((p >> 8) & 0xff), std::uint8_t(p & 0xff), 255});
        }
    return out;
}

int cmdGrab(const char* path) {
    DisplayPtr d = open();
    Screen* s = DefaultScreenOfDisplay(d.get());
    Bitmap b = grab(d.get(), 0, 0, s->width, s->height);
    auto png = qv::platform::EncodePNG(b);
    if (!png) {
        std::fprintf(stderr, "quorvel-e2e-x: %s\n", png.error().what().c_str());
        return 1;
    }
    auto w = qv::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!w) {
        std::fprintf(stderr, "quorvel-e2e-x: %s\n", w.error().what().c_str());
        return 1;
    }
    return 0;
}

Window findNamed(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool same = std::strcmp(name, title) == 0;
        XFree(name);
        if (same) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = findNamed(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

int cmdClose(const char* title) {
    DisplayPtr display = open();
    Display* d = display.get();
    Window w = findNamed(d, DefaultRootWindow(d), title);
    if (!w) {
        std::fprintf(stderr, "quorvel-e2e-x: no window named %s\n", title);
        return 1;
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
    return 0;
}

bool near(Color c, int r, int g, int b, int tol) {
    return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

int cmdWaitPixel(char** a) {
    const int x = std::atoi(a[0]), y = std::atoi(a[1]), r = std::atoi(a[2]), g = std::atoi(a[3]), b = std::atoi(a[4]),
              tol = std::atoi(a[5]), ms = std::atoi(a[6]);
    DisplayPtr display = open();
    Display* d = display.get();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (near(grab(d, x, y, 1, 1).At(0, 0), r, g, b, tol)) {
            std::printf("%lld\n", static_cast<long long>(waited.count()));
            return 0;
        }
        if (waited.count() > ms) {
            Color c = grab(d, x, y, 1, 1).At(0, 0);
            std::fprintf(stderr, "quorvel-e2e-x: pixel %d,%d is %d,%d,%d after %d ms\n", x, y, c.r, c.g, c.b, ms);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int cmdWaitChange(char** a) {
    const int x = std::atoi(a[0]), y = std::atoi(a[1]), w = std::atoi(a[2]), h = std::atoi(a[3]), ms = std::atoi(a[4]);
    DisplayPtr display = open();
    Display* d = display.get();
    const Bitmap first = grab(d, x, y, w, h);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (grab(d, x, y, w, h).rgba != first.rgba) {
            std::printf("%lld\n", static_cast<long long>(waited.count()));
            return 0;
        }
        if (waited.count() > ms) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int cmdWaitStable(char** a) {
    const int x = std::atoi(a[0]), y = std::atoi(a[1]), w = std::atoi(a[2]), h = std::atoi(a[3]);
    const int quiet = std::atoi(a[4]), ms = std::atoi(a[5]);
    DisplayPtr display = open();
    Display* d = display.get();
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    const auto start = Clock::now();
    Bitmap last = grab(d, x, y, w, h);
    auto lastChange = start;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Bitmap now = grab(d, x, y, w, h);
        if (now.rgba != last.rgba) {
            last = std::move(now);
            lastChange = Clock::now();
        }
        if (since(lastChange) >= quiet) {
            std::printf("%lld\n", static_cast<long long>(since(start)));
            return 0;
        }
        if (since(start) > ms) return 1;
    }
}

int cmdMatch(char** a) {
    auto load = [](const char* p) -> std::optional<Bitmap> {
        auto b = qv::platform::DecodeImageFile(p);
        if (!b) {
            std::fprintf(stderr, "quorvel-e2e-x: %s\n", b.error().what().c_str());
            return std::nullopt;
        }
        return std::move(*b);
    };
    std::optional<Bitmap> first = load(a[0]), second = load(a[1]);
    if (!first || !second) return 2;
    const Bitmap &A = *first, &B = *second;
    const int x = std::atoi(a[2]), y = std::atoi(a[3]), w = std::atoi(a[4]), h = std::atoi(a[5]), tol = std::atoi(a[6]);
    if (x < 0 || y < 0 || x + w > A.width || x + w > B.width || y + h > A.height || y + h > B.height) return 2;
    int off = 0;
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            Color p = A.At(i, j), q = B.At(i, j);
            if (!near(p, q.r, q.g, q.b, tol)) ++off;
        }
    std::printf("%d of %d pixels differ\n", off, w * h);
    return off * 100 <= w * h ? 0 : 1;
}

int cmdHasColor(char** a) {
    const int x = std::atoi(a[0]), y = std::atoi(a[1]), w = std::atoi(a[2]), h = std::atoi(a[3]);
    const int r = std::atoi(a[4]), g = std::atoi(a[5]), b = std::atoi(a[6]), tol = std::atoi(a[7]);
    Bitmap shot = grab(open().get(), x, y, w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (near(shot.At(i, j), r, g, b, tol)) return 0;
    return 1;
}

int cmdPack(const char* dir, const char* out) {
    std::error_code ec;
    std::filesystem::directory_iterator files(dir, ec);
    if (ec) {
        std::fprintf(stderr, "quorvel-e2e-x: %s: %s\n", dir, ec.message().c_str());
        return 1;
    }
    int err = 0;
    zip_t* z = zip_open(out, ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return 1;
    auto fail = [z] {
        std::fprintf(stderr, "quorvel-e2e-x: %s\n", zip_strerror(z));
        zip_discard(z);  // an archive that was not closed is still to be freed
        return 1;
    };
    for (const auto& e : files) {
        if (!e.is_regular_file()) continue;
        zip_source_t* src = zip_source_file(z, e.path().c_str(), 0, -1);
        if (!src) return fail();
        if (zip_file_add(z, e.path().filename().c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);  // a source the archive refused stays the caller's
            return fail();
        }
    }
    return zip_close(z) == 0 ? 0 : fail();
}


// Drag and drop between X clients (XDND): the source owns the XdndSelection
// and talks to the target window through client messages; the target asks
// for the data in the type it picked and says when it is done with it.
struct DndAtoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, targets, stamp;
    explicit DndAtoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          actionCopy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          stamp(XInternAtom(d, "QUORVEL_E2E_TIME", False)) {}
};

// The newest protocol version this source speaks.
constexpr long kXdndVersion = 5;

// The version a window announces in its XdndAware property; 0 when it has none.
long xdndVersion(Display* d, Window w, const DndAtoms& a) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long v = 0;
    if (XGetWindowProperty(d, w, a.aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        type == XA_ATOM && format == 32 && n == 1)
        v = reinterpret_cast<long*>(data)[0];  // Xlib hands 32-bit items out as longs
    if (data) XFree(data);
    return v;
}

// A file:// URI for an absolute path: every byte but the unreserved
// characters and the slashes percent-encoded.
std::string fileUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void sendMessage(Display* d, Window to, Atom type, std::initializer_list<long> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    int i = 0;
    for (long v : data) ev.xclient.data.l[i++] = v;
    XSendEvent(d, to, False, NoEventMask, &ev);
    XFlush(d);
}

using Clock = std::chrono::steady_clock;

// The next event, or false once the deadline has passed.
bool nextEvent(Display* d, Clock::time_point deadline, XEvent& ev) {
    for (;;) {
        if (XPending(d) > 0) {
            XNextEvent(d, &ev);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int fd = ConnectionNumber(d);
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fd, &in);
        timeval tv{time_t(left / 1'000'000), suseconds_t(left % 1'000'000)};
        select(fd + 1, &in, nullptr, nullptr, &tv);
    }
}

// Answers a request for the selection's data: the URI list, or the types
// it comes in; anything else is refused (no property in the answer).
void serveSelection(Display* d, const XSelectionRequestEvent& r, const DndAtoms& a, const std::string& list,
                    int& served) {
    XEvent reply{};
    XSelectionEvent& n = reply.xselection;
    n.type = SelectionNotify;
    n.display = d;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.time = r.time;
    n.property = None;
    // A requestor that names no property wants the answer under the type's name.
    const Atom prop = r.property != None ? r.property : r.target;
    if (r.selection == a.selection && r.target == a.uriList) {
        XChangeProperty(d, r.requestor, prop, a.uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        n.property = prop;
        ++served;
    } else if (r.selection == a.selection && r.target == a.targets) {
        long types[2] = {long(a.targets), long(a.uriList)};
        XChangeProperty(d, r.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(types), 2);
        n.property = prop;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

int cmdDrop(int x, int y, char** paths, int count) {
    // Each step waits this long for the target's answer.
    constexpr auto kAnswerTime = std::chrono::seconds(15);
    std::string list;
    for (int i = 0; i < count; ++i) {
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::absolute(paths[i], ec).lexically_normal();
        if (ec || !std::filesystem::exists(p, ec)) {
            std::fprintf(stderr, "quorvel-e2e-x: no file %s to drag\n", paths[i]);
            return 2;
        }
        list += fileUri(p.string()) + "\r\n";
    }
    DisplayPtr display = open();
    Display* d = display.get();
    const DndAtoms a(d);
    const Window root = DefaultRootWindow(d);
    if (list.size() + 256 > std::size_t(XMaxRequestSize(d)) * 4) {
        std::fprintf(stderr, "quorvel-e2e-x: the list of files is too long for one property\n");
        return 2;
    }

    // The window under the point that takes drops: the top-level one or,
    // failing that, one inside it.
    Window target = 0, w = root, child = 0;
    long version = 0;
    int wx = 0, wy = 0;
    while (!target && XTranslateCoordinates(d, root, w, x, y, &wx, &wy, &child) && child != None) {
        w = child;
        if ((version = xdndVersion(d, w, a)) > 0) target = w;
    }
    if (!target) {
        std::fprintf(stderr, "quorvel-e2e-x: no window at %d,%d takes drops (none says XdndAware)\n", x, y);
        return 1;
    }
    version = std::min(version, kXdndVersion);

    // The source: a window of our own, never mapped, that owns the selection
    // and gets the target's messages.
    const Window source = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    struct Destroy {
        Display* d;
        Window w;
        ~Destroy() { XDestroyWindow(d, w); }
    } destroySource{d, source};
    XSelectInput(d, source, PropertyChangeMask);
    // The server's time for the selection and the messages: the stamp of a
    // property change of our own.
    XChangeProperty(d, source, a.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev{};
    Time now = CurrentTime;
    auto deadline = Clock::now() + kAnswerTime;
    while (now == CurrentTime) {
        if (!nextEvent(d, deadline, ev)) {
            std::fprintf(stderr, "quorvel-e2e-x: the X server gave no time\n");
            return 1;
        }
        if (ev.type == PropertyNotify && ev.xproperty.window == source) now = ev.xproperty.time;
    }
    XSetSelectionOwner(d, a.selection, source, now);
    if (XGetSelectionOwner(d, a.selection) != source) {
        std::fprintf(stderr, "quorvel-e2e-x: cannot own XdndSelection\n");
        return 1;
    }

    int served = 0;
    // Waits for the target's message of that type, serving data requests
    // meanwhile (a target may ask for the data before it drops).
    auto await = [&](Atom type, XEvent& got) {
        deadline = Clock::now() + kAnswerTime;
        while (nextEvent(d, deadline, got)) {
            if (got.type == SelectionRequest) serveSelection(d, got.xselectionrequest, a, list, served);
            if (got.type == ClientMessage && got.xclient.window == source && got.xclient.message_type == type &&
                Window(got.xclient.data.l[0]) == target)
                return true;
        }
        return false;
    };

    // Only one type, so it travels in the message and no XdndTypeList is needed.
    sendMessage(d, target, a.enter, {long(source), version << 24, long(a.uriList), None, None});
    const long point = (long(x) << 16) | (long(y) & 0xffff);
    sendMessage(d, target, a.position, {long(source), 0, point, long(now), long(a.actionCopy)});
    XEvent status{};
    if (!await(a.status, status)) {
        std::fprintf(stderr, "quorvel-e2e-x: window 0x%lx did not answer the drag (no XdndStatus)\n", target);
        sendMessage(d, target, a.leave, {long(source), 0, 0, 0, 0});
        return 1;
    }
    if (!(status.xclient.data.l[1] & 1)) {
        std::fprintf(stderr, "quorvel-e2e-x: window 0x%lx will not take text/uri-list\n", target);
        sendMessage(d, target, a.leave, {long(source), 0, 0, 0, 0});
        return 1;
    }
    sendMessage(d, target, a.drop, {long(source), 0, long(now), 0, 0});
    XEvent finished{};
    if (!await(a.finished, finished)) {
        std::fprintf(stderr, "quorvel-e2e-x: window 0x%lx did not finish the drop (no XdndFinished)\n", target);
        return 1;
    }
    // Before version 5 a target does not say whether it took the drop.
    const bool accepted = version < 5 || (finished.xclient.data.l[1] & 1);
    std::printf("dropped %d on window 0x%lx (XDND %ld): the list read %d times, %s\n", count, target, version, served,
                accepted ? "taken" : "refused");
    return accepted && served > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "grab" && argc == 3) return cmdGrab(argv[2]);
    if (cmd == "close" && argc == 3) return cmdClose(argv[2]);
    if (cmd == "wait-pixel" && argc == 9) return cmdWaitPixel(argv + 2);
    if (cmd == "match" && argc == 9) return cmdMatch(argv + 2);
    if (cmd == "has-color" && argc == 10) return cmdHasColor(argv + 2);
    if (cmd == "pack" && argc == 4) return cmdPack(argv[2], argv[3]);
    if (cmd == "wait-change" && argc == 7) return cmdWaitChange(argv + 2);
    if (cmd == "wait-stable" && argc == 8) return cmdWaitStable(argv + 2);
    if (cmd == "drop" && argc >= 5) return cmdDrop(std::atoi(argv[2]), std::atoi(argv[3]), argv + 4, argc - 4);
    std::fprintf(stderr, "usage: quorvel-e2e-x grab OUT.png | close TITLE | wait-pixel X Y R G B TOL MS | "
                         "match A.png B.png X Y W H TOL | has-color X Y W H R G B TOL | pack DIR OUT.osz | wait-change X Y W H MS | "
                         "wait-stable X Y W H QUIET MS | drop X Y PATH...\n");
    return 2;
}
