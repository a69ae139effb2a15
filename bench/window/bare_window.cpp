// bare_window <page script> <document-start script>: the yardstick for the program's start. A
// GTK window of the program's size with a plain WebKitGTK web view that shows a static page
// laid out like the program's first screen; no scheme, no commands, no script of its own.
// Prints what the page script resolves with, as window_driver does, and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "script_file.h"

namespace {

// Control passes through callbacks once main has handed this page to the view: the finished load
// starts the page script, the script's completion prints one line and quits the GTK loop, and main
// returns the status left in Run. One Run on main's stack carries the script text in and the
// status out, so it must outlive the loop.
const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Sealbook</title>
<style>
body { margin: 0; font-family: sans-serif; display: flex; height: 100vh; background: #0b0f19; color: #e5e7eb; }
aside { width: 16rem; border-right: 1px solid #1f2937; display: flex; flex-direction: column; }
nav { flex: 1; padding: 0.75rem; }
nav a { display: block; padding: 0.5rem 0.75rem; border-radius: 0.375rem; color: inherit; text-decoration: none; }
main { flex: 1; padding: 1.5rem; }
</style></head>
<body><aside><div style="padding:1.5rem;font-weight:700">Sealbook</div>
<nav><a href="/">Dashboard</a><a href="/import">Import</a><a href="/database">Database</a>
<a href="/pdf-editor">PDF Editor</a><a href="/analytics">Analytics</a><a href="/settings">Settings</a>
<a href="/about">About</a></nav><div style="padding:1rem">v0.6.6</div></aside>
<main><h1>Dashboard</h1><p>Overview of your fit testing records</p></main></body></html>)HTML";


struct Run {
  std::string script;
  bool started = false;
  // Stays 1 unless the script yields a value, so a script error or a window closed early exits as
  // a failure.
  int status = 1;
};

void on_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A script that throws or whose promise rejects ends here with a null value; a non-null value is
  // owned by this function and unreferenced below.
  if (value == nullptr) {
    std::printf("error: %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    // A script that returns nothing has no JSON form, so the null prints as "undefined" and still
    // counts as success.
    std::printf("%s\n", json ? json : "undefined");
    g_free(json);
    g_object_unref(value);
    run->status = 0;
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<Run*>(data);
  // The signal also fires for earlier load stages, and again if the script navigates; the flag
  // keeps the script to one run and the output to one result.
  if (event != WEBKIT_LOAD_FINISHED || run->started) return;
  run->started = true;
  // The text runs as the body of an async function, so it must use return to hand back its result,
  // and a returned promise is awaited first.
  webkit_web_view_call_async_javascript_function(view, run->script.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_done, run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bare_window <page script> <document-start script>\n", stderr);
    return 2;
  }
  Run run;
  std::string start_script;
  if (!read_script_file(argv[1], run.script) || !read_script_file(argv[2], start_script)) {
    std::fputs("bare_window: cannot read a script\n", stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The content manager can only be given at construction, and its script is added before any load
  // so that it runs at document start.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Sealbook");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // The HTML comes from memory; the base address only gives the page its origin and resolves its
  // relative links.
  webkit_web_view_load_html(view, kPage, "http://localhost/");
  gtk_main();
  return run.status;
}
