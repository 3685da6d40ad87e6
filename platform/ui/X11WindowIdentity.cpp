#include "platform/ui/X11WindowIdentity.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstring>

#include "platform/base/Log.h"
#include "platform/media/ImageCodec.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/X11Window.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's name for its results' type would hide FileManager's.
#undef Status

namespace plat {

namespace {

// A window manager scales icons down, never up by much: beyond this a picture is not meant as an icon.
constexpr uint32_t kMaxIconSide = 512;
// What one icon file may weigh before it is read.
constexpr uint64_t kMaxIconFileBytes = 4u << 20;

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

// Once the connection is lost, Xlib gives up on it in the middle of the next request: none is made.
bool lost(Display* display) {
    return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// Without a name of its own the window takes the program's: its file's name as started.
std::string programName() {
    const char* name = program_invocation_short_name;
    return name && *name ? name : "app";
}

}  // namespace

bool X11WindowIdentity::apply(void* displayHandle, unsigned long window, const X11WindowOptions& options) {
    Display* display = dpy(displayHandle);
    std::string instance = options.instanceName.empty() ? programName() : options.instanceName;
    std::string className = options.className;
    if (className.empty()) {
        className = instance;
        className[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(className[0])));
    }
    // The names in one round trip: the connection may be lost at any of them, and none is asked after.
    enum { NetWmName, NetWmIconName, Utf8String, NetWmPid, NetWmIcon, NetStartupId, WmLocaleName, kAtoms };
    const char* atomNames[kAtoms] = {"_NET_WM_NAME", "_NET_WM_ICON_NAME", "UTF8_STRING",   "_NET_WM_PID",
                                     "_NET_WM_ICON", "_NET_STARTUP_ID",   "WM_LOCALE_NAME"};
    char* names[kAtoms];
    for (int i = 0; i < kAtoms; ++i) names[i] = const_cast<char*>(atomNames[i]);
    Atom atoms[kAtoms] = {};
    if (lost(display) || !XInternAtoms(display, names, kAtoms, False, atoms) || lost(display)) return false;
    auto setUtf8 = [&](Atom property, const std::string& value) {
        XChangeProperty(display, window, property, atoms[Utf8String], 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    };

    // WM_NAME and WM_ICON_NAME in the encoding the locale allows, the UTF-8 title beside them for the
    // window managers that read it, and the locale they are in: one by one, where Xlib's call for them all
    // would ask for an atom in the middle and go on with its requests on a connection lost in that ask.
    const std::string title = options.title.empty() ? programName() : options.title;
    char* titleList[] = {const_cast<char*>(title.c_str())};
    XTextProperty titleText{};
    if (Xutf8TextListToTextProperty(display, titleList, 1, XStdICCTextStyle, &titleText) >= Success) {
        XSetWMName(display, window, &titleText);
        XSetWMIconName(display, window, &titleText);
        XFree(titleText.value);
    }
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    XSetWMHints(display, window, &wmHints);
    XClassHint classHint{instance.data(), className.data()};
    XSetClassHint(display, window, &classHint);
    if (const char* locale = setlocale(LC_CTYPE, nullptr))
        XChangeProperty(display, window, atoms[WmLocaleName], XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(locale),
                        static_cast<int>(std::strlen(locale)));
    setUtf8(atoms[NetWmName], title);
    setUtf8(atoms[NetWmIconName], title);

    // The host that runs the process whose id is given: a window manager asked to end a hung window may
    // then kill that process.
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) == 0) {
        host[HOST_NAME_MAX] = '\0';
        XTextProperty text{};
        char* list[] = {host};
        if (XStringListToTextProperty(list, 1, &text)) {
            XSetWMClientMachine(display, window, &text);
            XFree(text.value);
        }
        const long pid = getpid();
        XChangeProperty(display, window, atoms[NetWmPid], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (!options.startupId.empty()) setUtf8(atoms[NetStartupId], options.startupId);

    // Through xcb: Xlib writes a property this large in pieces, and on a lost connection it keeps writing
    // the same piece for ever. xcb sends it after what Xlib holds, or nothing once the connection is lost.
    const std::vector<unsigned long> icons = iconProperty(options.iconFiles);
    if (icons.empty() || lost(display)) return !lost(display);
    xcb_connection_t* connection = XGetXCBConnection(display);
    const std::vector<uint32_t> values(icons.begin(), icons.end());
    if (values.size() + 8 > xcb_get_maximum_request_length(connection)) {
        logWarning("X11WindowIdentity: the icons (%zu values) are more than the X server takes at once",
                   values.size());
        return !lost(display);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        static_cast<xcb_atom_t>(atoms[NetWmIcon]), XCB_ATOM_CARDINAL, 32,
                        static_cast<uint32_t>(values.size()), values.data());
    return !lost(display);
}

unsigned long X11WindowIdentity::pingAtom(void* display) {
    return atom(dpy(display), "_NET_WM_PING");
}

bool X11WindowIdentity::answerPing(void* displayHandle, void* raw) {
    Display* display = dpy(displayHandle);
    XEvent& event = *static_cast<XEvent*>(raw);
    if (event.type != ClientMessage || event.xclient.format != 32 ||
        event.xclient.message_type != atom(display, "WM_PROTOCOLS") ||
        static_cast<Atom>(event.xclient.data.l[0]) != atom(display, "_NET_WM_PING"))
        return false;
    const Window root = DefaultRootWindow(display);
    XEvent reply = event;
    reply.xclient.window = root;
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    XFlush(display);
    return true;
}

std::string X11WindowIdentity::removeMessage(const std::string& id) {
    // A value with a space, a quote or a backslash is quoted, those two escaped with a backslash.
    const bool quote = id.empty() || id.find_first_of(" \"\\") != std::string::npos;
    std::string value;
    for (char c : id) {
        if (quote && (c == '"' || c == '\\')) value.push_back('\\');
        value.push_back(c);
    }
    return "remove: ID=" + (quote ? "\"" + value + "\"" : value);
}

void X11WindowIdentity::endStartup(void* displayHandle, unsigned long window, const std::string& id) {
    Display* display = dpy(displayHandle);
    const Window root = DefaultRootWindow(display);
    // Both in one round trip, which may meet the loss: nothing is sent after it then.
    char* names[] = {const_cast<char*>("_NET_STARTUP_INFO_BEGIN"), const_cast<char*>("_NET_STARTUP_INFO")};
    Atom atoms[2] = {};
    if (lost(display) || !XInternAtoms(display, names, 2, False, atoms) || lost(display)) return;
    const Atom begin = atoms[0], more = atoms[1];
    std::string message = removeMessage(id);
    // The terminating nul byte belongs to the message; the last piece is padded with more of them.
    message.push_back('\0');
    for (size_t at = 0; at < message.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = at == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.data() + at, std::min<size_t>(20, message.size() - at));
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XFlush(display);
}

bool X11WindowIdentity::endStartup(const std::string& id) {
    // A display that cannot be opened shows no launcher's feedback either; a window that could not be
    // opened there has said so in its own line.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // A lost connection marks it, and the call that met the loss returns, instead of Xlib's exit.
    static bool lost = false;
    lost = false;
    XSetIOErrorExitHandler(
        display, [](Display*, void*) { lost = true; }, nullptr);
    const Window sender = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    endStartup(display, sender, id);
    if (lost || xcb_connection_has_error(XGetXCBConnection(display))) return false;
    XDestroyWindow(display, sender);
    XCloseDisplay(display);
    return true;
}

std::vector<unsigned long> X11WindowIdentity::iconProperty(const std::vector<std::filesystem::path>& files) {
    std::vector<unsigned long> out;
    for (const std::filesystem::path& file : files) {
        const FileManager::ReadResult read = FileManager::readFile(file, kMaxIconFileBytes);
        if (!read.read()) {
            logWarning("X11WindowIdentity: the icon %s could not be read (%s)", file.c_str(),
                       read.status == FileManager::ReadResult::Status::Missing ? "missing"
                       : read.status == FileManager::ReadResult::Status::TooLarge
                           ? "too large"
                           : read.error.message().c_str());
            continue;
        }
        // The size is read from the header first: a picture far larger than an icon is never decoded.
        const auto size = ImageCodec::readSize(read.bytes.data(), read.bytes.size());
        if (size && (size->width == 0 || size->height == 0 || size->width > kMaxIconSide ||
                     size->height > kMaxIconSide)) {
            logWarning("X11WindowIdentity: the icon %s is %ux%u pixels, not an icon's size", file.c_str(),
                       size->width, size->height);
            continue;
        }
        const auto image = size
                               ? ImageCodec::decode(read.bytes.data(), read.bytes.size(), AlphaMode::Straight)
                               : std::nullopt;
        if (!image) {
            logWarning("X11WindowIdentity: the icon %s is not a picture that can be read", file.c_str());
            continue;
        }
        out.push_back(image->width);
        out.push_back(image->height);
        const uint8_t* p = image->pixels.data();
        for (size_t i = 0, n = size_t(image->width) * image->height; i < n; ++i, p += 4)
            out.push_back((unsigned long)p[3] << 24 | (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 |
                          p[2]);
    }
    return out;
}

}  // namespace plat
