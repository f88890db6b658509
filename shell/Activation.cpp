/*
 * Brings a window forward using the tokens of the user action that asked for it. On Wayland, the
 * activation token is placed in XDG_ACTIVATION_TOKEN before Qt's activateWindow runs. On X11, the
 * startup id yields a launch time for a _NET_ACTIVE_WINDOW request, and the launch is then closed
 * with a startup-notification "remove" message. Both messages are sent straight to the root window
 * over Qt's XCB connection. Without tokens, only Qt's own show, raise and activate happen.
 */
#include "shell/Activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <xcb/xcb.h>

namespace quendra::shell {
namespace {

// A startup id ends in "_TIME<timestamp>": the X server time of the user
// action that started the launch.
std::optional<std::uint32_t> launchTime(std::string_view startupId) {
    // rfind takes the last marker, so "a_TIME1_TIME1234" gives 1234. from_chars stops at the first
    // non-digit, so "x_TIME12ab" gives 12.
    const auto at = startupId.rfind("_TIME");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = startupId.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    // No digits, a value too large for 32 bits, or zero all give no time.
    if (error != std::errc() || end == digits.data() || time == 0) {
        return std::nullopt;
    }
    return time;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    // This blocks until the server replies. A failed round trip gives XCB_ATOM_NONE, and the event
    // is still sent with it.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    // Uses the root window of the first screen the connection lists.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

void sendToRoot(xcb_connection_t* connection, const xcb_client_message_event_t& event,
                std::uint32_t mask) {
    xcb_send_event(connection, 0, rootWindow(connection), mask,
                   reinterpret_cast<const char*>(&event));
}

// _NET_ACTIVE_WINDOW from an application, with the time of the launch.
void requestActivation(xcb_connection_t* connection, xcb_window_t window, std::uint32_t time) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(connection, "_NET_ACTIVE_WINDOW");
    // Per EWMH, source indication 1 marks the request as coming from an application. The second
    // word is the user-action timestamp the window manager weighs when deciding on focus.
    event.data.data32[0] = 1;
    event.data.data32[1] = time;
    sendToRoot(connection, event,
               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

// The startup notification protocol's "remove" message, in 20-byte pieces.
void endStartupNotification(xcb_connection_t* connection, xcb_window_t window,
                            std::string_view startupId) {
    std::string message = "remove: ID=\"";
    for (const char c : startupId) {
        // Quotes and backslashes are escaped, so the id cannot close the quoted value early.
        if (c == '"' || c == '\\') {
            message += '\\';
        }
        message += c;
    }
    message += '"';
    // The NUL is sent as part of the message and marks its end to the receiver.
    message += '\0';
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (std::size_t at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = at == 0 ? begin : more;
        // copy takes at most 20 bytes, and the zeroed event pads the last piece. A 30-byte message
        // goes out as a BEGIN piece of 20 bytes and one further piece of 10.
        message.copy(reinterpret_cast<char*>(event.data.data8), 20, at);
        sendToRoot(connection, event, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }
}

} // namespace

void activateWindow(QWidget* window, const ActivationTokens& tokens) {
    if (window == nullptr) {
        return;
    }
    if (window->isMinimized()) {
        // Only the minimized bit is cleared, so a maximized or full-screen state survives.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("wayland") && !tokens.activationToken.empty()) {
        // The token is set before activateWindow below, so that Qt's Wayland activation can pick
        // it up.
        qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(tokens.activationToken));
    }
    window->activateWindow();
    if (platform != QLatin1String("xcb") || tokens.startupId.empty()) {
        return;
    }
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    // Qt's winId creates the native window if the widget does not have one yet.
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (const auto time = launchTime(tokens.startupId)) {
        requestActivation(connection, id, *time);
    }
    endStartupNotification(connection, id, tokens.startupId);
    xcb_flush(connection);
}

} // namespace quendra::shell
