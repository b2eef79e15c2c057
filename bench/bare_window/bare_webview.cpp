// The yardstick of the first-paint benchmark: a bare GTK window with a WebKitGTK view of the
// same size as the player's, showing one line of text. The page reports its first
// contentful paint and its navigation's start (both Unix ms) through its title; the program
// prints "paint <ms> origin <ms>" and exits.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>html,body{margin:0;background:#0b0c10;color:#e8e8ee;font:16px sans-serif}</style></head>
<body><p>Vexa</p><script>
const report = (at) => { document.title = 'paint ' + at + ' origin ' + performance.timeOrigin; };
const entry = () => performance.getEntriesByName('first-contentful-paint')[0];
if (entry()) report(performance.timeOrigin + entry().startTime);
else new PerformanceObserver((list) => {
  const found = list.getEntriesByName('first-contentful-paint')[0];
  if (found) report(performance.timeOrigin + found.startTime);
}).observe({ type: 'paint', buffered: true });
</script></body></html>)html";

void on_title(WebKitWebView* view, GParamSpec*, gpointer)
{
    const char* title = webkit_web_view_get_title(view);
    if (title == nullptr || std::strncmp(title, "paint ", 6) != 0)
        return;
    std::printf("%s\n", title);
    std::fflush(stdout);
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "http://127.0.0.1/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
