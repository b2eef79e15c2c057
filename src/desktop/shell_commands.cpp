/*
 * Turns a page call into GTK work and an answer. ShellCommands::handle asks the permission table
 * first, then offers the call to the windowless built-ins, and only then routes it by plugin and
 * command to the window commands, a file chooser, a message box or the system's URL launcher.
 * Window commands answer before they return. A dialog instead moves the call's answer into a heap
 * record that travels with the "response" signal, and the callback answers and frees it. GTK works
 * in logical pixels, so incoming physical values are divided by the scale and outgoing ones
 * multiplied by it.
 */
#include "desktop/shell_commands.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "app/app_config.h"
#include "app/builtin_commands.h"
#include "commands/dispatcher.h"
#include "desktop/gobject_holder.h"
#include "desktop/main_window.h"
#include "desktop/menu_accelerators.h"
#include "desktop/test_hooks.h"

namespace vexa::desktop {
namespace {

using commands::Json;

struct Extent {
    double first = 0; // width or x
    double second = 0; // height or y
    bool physical = false;
};

// Reads {type: "Logical" | "Physical", a, b}; without a type the values are logical.
std::optional<Extent> read_extent(const Json& value, const char* a, const char* b)
{
    // The contains checks must precede the reads: operator[] on a const Json object requires the
    // key to exist. Numeric strings such as "800" are refused, not parsed.
    if (!value.is_object() || !value.contains(a) || !value.contains(b) || !value[a].is_number()
        || !value[b].is_number())
        return std::nullopt;
    const auto type = value.find("type");
    const bool physical = type != value.end() && type->is_string() && type->get<std::string>() == "Physical";
    return Extent { value[a].get<double>(), value[b].get<double>(), physical };
}

int scale_of(GtkWindow* window)
{
    // At least 1, because logical() divides by the result.
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// Logical pixels of GTK from a requested extent.
int logical(double value, bool physical, int scale)
{
    // The cast drops the fraction toward zero: 1001 physical at scale 2 becomes 500, and 1 becomes
    // 0, which is why the size commands clamp to 1 afterwards.
    return static_cast<int>(physical ? value / scale : value);
}

Json physical_size(int width, int height, int scale)
{
    return { { "width", width * scale }, { "height", height * scale } };
}

Json physical_position(int x, int y, int scale)
{
    return { { "x", x * scale }, { "y", y * scale } };
}

// Positions and sizes are converted with the monitor's own scale, which can differ from the
// window's. A null monitor, or a missing model name, becomes JSON null.
Json monitor_record(GdkMonitor* monitor)
{
    if (monitor == nullptr)
        return nullptr;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry {}, work {};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return {
        { "name", model == nullptr ? Json(nullptr) : Json(model) },
        { "scaleFactor", scale },
        { "position", physical_position(geometry.x, geometry.y, scale) },
        { "size", physical_size(geometry.width, geometry.height, scale) },
        { "workArea",
            { { "position", physical_position(work.x, work.y, scale) },
                { "size", physical_size(work.width, work.height, scale) } } },
    };
}

GdkWindowState window_state(GtkWindow* window)
{
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk == nullptr ? GdkWindowState(0) : gdk_window_get_state(gdk);
}

// nullopt covers both a missing key and a value that is not a boolean, so the caller picks the
// default. find on a Json that is not an object returns end(), so neither this nor read_text needs
// a type check first.
std::optional<bool> read_bool(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::string read_text(const Json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string invalid_args(const commands::Call& call, const char* key)
{
    return fmt::format("invalid args `{}` for command `{}`", key, call.name);
}

// Gives root-window coordinates, as GTK's drag functions expect. They stay 0, 0 when the display
// has no seat or the seat has no pointer.
void pointer_position(GtkWindow* window, int& x, int& y)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    x = y = 0;
    if (pointer != nullptr)
        gdk_device_get_position(pointer, nullptr, &x, &y);
}

std::optional<GdkWindowEdge> read_edge(const std::string& name)
{
    static constexpr std::pair<std::string_view, GdkWindowEdge> EDGES[] = {
        { "North", GDK_WINDOW_EDGE_NORTH },
        { "South", GDK_WINDOW_EDGE_SOUTH },
        { "East", GDK_WINDOW_EDGE_EAST },
        { "West", GDK_WINDOW_EDGE_WEST },
        { "NorthEast", GDK_WINDOW_EDGE_NORTH_EAST },
        { "NorthWest", GDK_WINDOW_EDGE_NORTH_WEST },
        { "SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST },
        { "SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST },
    };
    for (const auto& [known, edge] : EDGES) {
        if (name == known)
            return edge;
    }
    return std::nullopt;
}

// The window commands the page calls. Every one answers at once.
void window_command(std::string_view command, commands::Call& call)
{
    MainWindow* main = main_window();
    const std::string label = read_text(call.args, "label");
    if (main == nullptr || (!label.empty() && label != app::MAIN_WINDOW.label)) {
        call.answer->fail(fmt::format("window not found: {}", label));
        return;
    }
    GtkWindow* window = main->window();
    const int scale = scale_of(window);
    // One branch is a temporary, so the conditional yields a copy, whose life the reference
    // extends to the end of the function. A missing value reads as null.
    const Json& value = call.args.contains("value") ? call.args["value"] : Json();
    auto ok_null = [&] { call.answer->ok(Json(nullptr)); };
    // Runs apply only for a real boolean; 1 or "true" is rejected before the window is touched. It
    // also answers the call, so a branch that uses it must not answer again.
    auto need_bool = [&](auto apply) {
        if (!value.is_boolean()) {
            call.answer->fail(invalid_args(call, "value"));
            return;
        }
        apply(value.get<bool>());
        ok_null();
    };

    if (command == "start_dragging") {
        int x = 0, y = 0;
        pointer_position(window, x, y);
        // The page's call carries no GDK event, so the drag starts from the current pointer
        // position, with button 1 as the held button and GDK_CURRENT_TIME in place of an event
        // time.
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        ok_null();
    } else if (command == "start_resize_dragging") {
        auto edge = value.is_string() ? read_edge(value.get<std::string>()) : std::nullopt;
        if (!edge) {
            call.answer->fail(invalid_args(call, "value"));
            return;
        }
        int x = 0, y = 0;
        pointer_position(window, x, y);
        gtk_window_begin_resize_drag(window, *edge, 1, x, y, GDK_CURRENT_TIME);
        ok_null();
    } else if (command == "toggle_maximize") {
        // The answer confirms the request, not its outcome: the window manager maximizes later and
        // may refuse, so is_maximized asked straight afterwards can still give the old state.
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        ok_null();
    } else if (command == "maximize") {
        gtk_window_maximize(window);
        ok_null();
    } else if (command == "unmaximize") {
        gtk_window_unmaximize(window);
        ok_null();
    } else if (command == "minimize") {
        gtk_window_iconify(window);
        ok_null();
    } else if (command == "hide") {
        gtk_widget_hide(GTK_WIDGET(window));
        ok_null();
    } else if (command == "show") {
        gtk_widget_show(GTK_WIDGET(window));
        ok_null();
    } else if (command == "is_maximized") {
        call.answer->ok(Json(static_cast<bool>(gtk_window_is_maximized(window))));
    } else if (command == "is_minimized") {
        call.answer->ok(Json((window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0));
    } else if (command == "is_fullscreen") {
        call.answer->ok(Json((window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0));
    } else if (command == "set_always_on_top") {
        need_bool([&](bool on) { gtk_window_set_keep_above(window, on); });
    } else if (command == "set_fullscreen") {
        need_bool([&](bool on) { on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window); });
    } else if (command == "set_decorations") {
        need_bool([&](bool on) {
            gtk_window_set_decorated(window, on);
            set_fullscreen_accelerator(on);
        });
    } else if (command == "set_theme") {
        GtkSettings* settings = gtk_settings_get_default();
        // Only the string "light" selects the light variant; null, a missing value or another name
        // means dark.
        const bool dark = !(value.is_string() && value.get<std::string>() == "light");
        // GTK restyles every widget on each write, even of the same value (some 20 ms at
        // start, while the page waits for its first answers): only a change is written.
        gboolean current = FALSE;
        if (settings != nullptr)
            g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if (settings != nullptr && static_cast<bool>(current) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        ok_null();
    } else if (command == "set_size" || command == "set_min_size") {
        auto size = read_extent(value, "width", "height");
        // Null lifts the minimum by setting it to 1 x 1. This has to come before the check of
        // `size`: read_extent gives nullopt for null too, and the call would be rejected.
        if (command == "set_min_size" && value.is_null()) {
            main->set_min_size(1, 1);
            ok_null();
            return;
        }
        if (!size) {
            call.answer->fail(invalid_args(call, "value"));
            return;
        }
        // Clamped after the conversion, so 0, a negative size or 1 physical pixel at scale 2 still
        // gives 1; gtk_window_resize requires positive values.
        const int width = std::max(1, logical(size->first, size->physical, scale));
        const int height = std::max(1, logical(size->second, size->physical, scale));
        if (command == "set_size") {
            gtk_window_resize(window, width, height);
        } else {
            main->set_min_size(width, height);
        }
        ok_null();
    } else if (command == "set_position") {
        auto position = read_extent(value, "x", "y");
        if (!position) {
            call.answer->fail(invalid_args(call, "value"));
            return;
        }
        // Not clamped, unlike sizes: a negative coordinate is kept, so -200 physical at scale 2
        // moves the window to -100.
        gtk_window_move(window, logical(position->first, position->physical, scale),
            logical(position->second, position->physical, scale));
        ok_null();
    } else if (command == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        call.answer->ok(physical_size(width, height, scale));
    } else if (command == "outer_size" || command == "outer_position") {
        // The frame includes the window manager's decorations, which inner_size leaves out. Until
        // the window is realized it stays zeroed, and so does the answer.
        GdkRectangle frame {};
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
            gdk_window_get_frame_extents(gdk, &frame);
        call.answer->ok(command == "outer_size" ? physical_size(frame.width, frame.height, scale)
                                                : physical_position(frame.x, frame.y, scale));
    } else if (command == "scale_factor") {
        call.answer->ok(Json(scale));
    } else if (command == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        call.answer->ok(
            gdk == nullptr ? Json(nullptr) : monitor_record(gdk_display_get_monitor_at_window(display, gdk)));
    } else if (command == "available_monitors") {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
        call.answer->ok(monitors);
    } else {
        call.answer->fail(commands::command_not_found_text(call.name));
    }
}

// What a dialog still needs after its command function has returned. It is released to the signal
// as raw user data and taken back into a unique_ptr by the response callback, which therefore may
// run only once per dialog.
struct DialogCall {
    std::shared_ptr<commands::Answer> answer;
    bool multiple = false;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
    Json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings. Json copies each string, so it can be
        // freed right after push_back, and the list cells after the loop.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json paths = Json::array();
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
        // The shape follows the request, not the number of files: with `multiple` one chosen file
        // still gives a one-element array. Any response but accept leaves the result null.
        if (pending->multiple)
            result = paths;
        else if (!paths.empty())
            result = paths[0];
    }
    pending->answer->ok(result);
    g_object_unref(dialog);
}

// The chooser as the call's options describe it, not yet shown. The page words the title,
// the filter names and the buttons in its own language: GTK's defaults would follow the
// process's locale, which is not the page's.
GtkFileChooserNative* new_file_dialog(const Json& options, GtkFileChooserAction action, bool multiple)
{
    MainWindow* main = main_window();
    const std::string title = read_text(options, "title");
    const std::string accept = read_text(options, "acceptLabel");
    const std::string cancel = read_text(options, "cancelLabel");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
        main == nullptr ? nullptr : main->window(), action, accept.empty() ? nullptr : accept.c_str(),
        cancel.empty() ? nullptr : cancel.c_str());
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (const std::string start = read_text(options, "defaultPath"); !start.empty()) {
        // A save path that is not an existing folder is split into a folder and a suggested name:
        // "/music/mix.m3u" opens /music with "mix.m3u" filled in, while a bare "mix.m3u" sets only
        // the name.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !std::filesystem::is_directory(start)) {
            const std::filesystem::path path(start);
            if (path.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else {
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        }
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& entry : *filters) {
            if (!entry.is_object())
                continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, read_text(entry, "name").c_str());
            if (auto extensions = entry.find("extensions");
                extensions != entry.end() && extensions->is_array()) {
                // Extensions come without a dot: "flac" becomes the pattern "*.flac". Entries that
                // are not strings are skipped.
                for (const auto& extension : *extensions) {
                    if (extension.is_string())
                        gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
                }
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    return dialog;
}

// What the chooser shows, read back from GTK: the window tests compare it with the page's texts.
Json dialog_record(GtkFileChooserNative* dialog)
{
    const auto text = [](const char* value) { return value == nullptr ? Json(nullptr) : Json(value); };
    Json filters = Json::array();
    // The list cells belong to the caller but the filters to the chooser, so only the cells are
    // freed below.
    GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = list; item != nullptr; item = item->next)
        filters.push_back(text(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data))));
    g_slist_free(list);
    return { { "title", text(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog))) },
        { "acceptLabel", text(gtk_file_chooser_native_get_accept_label(dialog)) },
        { "cancelLabel", text(gtk_file_chooser_native_get_cancel_label(dialog)) },
        { "filters", std::move(filters) } };
}

void file_dialog(commands::Call& call, GtkFileChooserAction action)
{
    // The options may be nested under "options" or be the arguments themselves. Both branches are
    // lvalues, so this refers into call.args and stays valid after call.answer has been moved out.
    const Json& options = call.args.contains("options") && call.args["options"].is_object()
        ? call.args["options"]
        : call.args;
    const bool directory = read_bool(options, "directory").value_or(false);
    const bool multiple = read_bool(options, "multiple").value_or(false);
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN && directory)
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    GtkFileChooserNative* dialog = new_file_dialog(options, action, multiple);
    // A GUI test chooses the file itself: a native dialog cannot be driven under Xvfb. It is
    // still made, so that the test can read what it would have shown.
    if (auto scripted = take_dialog_answer_for_testing()) {
        note_dialog_for_testing(dialog_record(dialog));
        g_object_unref(dialog);
        // Shaped like the answer of on_file_response: "/a.mp3" with `multiple` becomes ["/a.mp3"],
        // while null stays null and reads as a cancelled dialog.
        call.answer->ok(multiple && scripted->is_string() ? Json::array({ *scripted }) : *scripted);
        return;
    }
    // From here on call.answer is empty and only the response callback can answer. release() hands
    // it the record, which it deletes.
    auto pending = std::make_unique<DialogCall>(DialogCall { std::move(call.answer), multiple });
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data)
{
    std::unique_ptr<DialogCall> pending(static_cast<DialogCall*>(data));
    // The default covers the cancel button, Escape and closing the window alike; even a box with
    // just an OK button answers "Cancel" when it is closed.
    const char* answer = "Cancel";
    switch (response) {
    case GTK_RESPONSE_OK:
        answer = "Ok";
        break;
    case GTK_RESPONSE_YES:
        answer = "Yes";
        break;
    case GTK_RESPONSE_NO:
        answer = "No";
        break;
    default:
        break;
    }
    pending->answer->ok(Json(answer));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(commands::Call& call)
{
    const std::string kind = read_text(call.args, "kind");
    const std::string buttons = read_text(call.args, "buttons");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
        : kind == "error"                         ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const GtkButtonsType button_set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
        : buttons == "YesNo"                                ? GTK_BUTTONS_YES_NO
                                                            : GTK_BUTTONS_OK;
    MainWindow* main = main_window();
    // Passed through "%s", so a percent sign in the message is not read as a printf directive. The
    // box is modal but shown without gtk_dialog_run: this function returns at once and
    // on_message_response answers later.
    GtkWidget* dialog = gtk_message_dialog_new(main == nullptr ? nullptr : main->window(), GTK_DIALOG_MODAL,
        type, button_set, "%s", read_text(call.args, "message").c_str());
    if (const std::string title = read_text(call.args, "title"); !title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto pending = std::make_unique<DialogCall>(DialogCall { std::move(call.answer), false });
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending.release());
    gtk_widget_show(dialog);
}

} // namespace

void ShellCommands::handle(commands::Call call)
{
    // The table is given the main window's label and a local origin, whatever `label` the
    // arguments hold; window_command checks that one later. The scope is kept because open_url
    // needs it to check the URL itself.
    auto scope = m_table.authorize(call.name,
        { std::string(app::MAIN_WINDOW.label), std::string(app::MAIN_WINDOW.label), app::PageOrigin::Local });
    if (!scope) {
        call.answer->fail(Json(scope.error()));
        return;
    }
    const std::string_view key = call.name;
    const auto bar = key.find('|');
    // 7 is the length of "plugin:". In "plugin:window|set_size" the bar is at 13, so the plugin is
    // the 6 characters "window" and the command "set_size". Without a bar both are empty and no
    // plugin branch matches.
    const std::string_view plugin = key.substr(7, bar == std::string_view::npos ? 0 : bar - 7);
    const std::string_view command = bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);

    // There are three outcomes: no value means the call is not one of these built-ins and the
    // routing goes on; otherwise the inner result holds either the answer or the error.
    if (auto builtin = app::answer_windowless_builtin(key, call.args)) {
        if (*builtin)
            call.answer->ok(std::move(**builtin));
        else
            call.answer->fail(std::move(builtin->error()));
    } else if (plugin == "window") {
        window_command(command, call);
    } else if (plugin == "dialog" && command == "open") {
        file_dialog(call, GTK_FILE_CHOOSER_ACTION_OPEN);
    } else if (plugin == "dialog" && command == "save") {
        file_dialog(call, GTK_FILE_CHOOSER_ACTION_SAVE);
    } else if (plugin == "dialog" && command == "message") {
        message_dialog(call);
    } else if (plugin == "opener" && command == "open_url") {
        const std::string url = read_text(call.args, "url");
        if (auto allowed = app::check_open_url(*scope, url); !allowed) {
            call.answer->fail(Json(allowed.error()));
            return;
        }
        GError* raw_error = nullptr;
        // On failure GLib allocates the error; the holder frees it once the text has been
        // formatted.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
            GErrorHolder error(raw_error);
            call.answer->fail(
                Json(fmt::format("Failed to open url {}: {}", url, error ? error->message : "")));
            return;
        }
        call.answer->ok(Json(nullptr));
    } else {
        // Granted but not offered here: the page never calls these.
        call.answer->fail(Json(commands::command_not_found_text(call.name)));
    }
}

} // namespace vexa::desktop
