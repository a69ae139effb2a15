// window_probe first|second|dialogs|import <pdf>: runs the real program start and window, then runs
// a script in the loaded page as the page's own script would, prints the result as one JSON line
// and closes the window ("import" leaves it open). "first" calls commands and stores a local-storage value; "second" reads it back and
// opens a page whose script loads on first use;
// "dialogs" opens an alert, two questions, two open dialogs, a save dialog and a folder dialog
// one after another, for window_smoke.sh to answer with keys;
// "import" starts the import of a PDF without waiting for its answer, for window_exit.sh to close
// the window while it runs; "dates" opens the Database page and leaves it open, for
// window_smoke.sh to visit its date fields with the pointer and keys.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/program_start.h"

namespace {

const char* kFirst = R"JS(
localStorage.setItem("sealbook-probe", "kept");
async function call(name, args) {
  const r = await fetch("/__ipc/" + encodeURIComponent(name), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args ?? {}) });
  return { ok: r.ok, status: r.status, type: r.headers.get("content-type"), body: await r.text() };
}
const out = {};
out.origin = location.origin;
out.count = await call("get_record_count");
out.watch = await call("get_watch_status");
out.stat = await call("plugin:fs|stat", { path: "/" });
out.nope = await call("nope");
out.version = await call("plugin:app|version");
out.read = await call("plugin:fs|read_file", { path: "/etc/hostname" });
try { eval("1"); out.eval = "allowed"; } catch (e) { out.eval = "blocked"; }
location.href = "https://example.org/";
await new Promise((resolve) => setTimeout(resolve, 500));
out.after_navigation = location.origin;
return out;
)JS";

const char* kSecond = R"JS(
const links = [...document.querySelectorAll('link[rel="stylesheet"]')];
const styled = links.filter((l) => l.sheet && l.sheet.cssRules.length > 0).length;
const out = { stored: localStorage.getItem("sealbook-probe"), unstyled: links.length - styled };
// A page that loads its script on first use: the scheme must serve it as a module script.
const until = async (holds) => {
  for (let i = 0; i < 600 && !holds(); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
};
await until(() => document.querySelector('nav a[href="/import"]') !== null);
document.querySelector('nav a[href="/import"]')?.click();
await until(() => document.querySelector("main h1")?.textContent === "Import Records");
out.first_use_page = document.querySelector("main h1")?.textContent ?? "";
return out;
)JS";

const char* kDialogs = R"JS(
async function call(name, args) {
  const r = await fetch("/__ipc/" + encodeURIComponent(name), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args ?? {}) });
  return r.ok ? JSON.parse(await r.text()) : "error: " + (await r.text());
}
// Once the page shows its sidebar, so that the pictures show the boxes over it.
while (!document.querySelector("nav a")) await new Promise((resolve) => setTimeout(resolve, 50));
for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
const pdfs = { filters: [{ name: "PDF Files", extensions: ["pdf"] }] };
const out = {};
alert("3 PDF(s) exported successfully!");
out.escaped = confirm("Are you sure you want to delete ALL records? This cannot be undone.");
out.yes = confirm("Are you sure you want to reset all settings to defaults?");
out.opened = await call("plugin:dialog|open", { options: pdfs });
out.opened_again = await call("plugin:dialog|open", { options: pdfs });
out.saved = await call("plugin:dialog|save", { options: { defaultPath: "fit_test_records.csv" } });
out.folder = await call("plugin:dialog|open", { options: { directory: true } });
return out;
)JS";

// The Database page, left open with its date fields' boxes (left top width height, in the page)
// and a place to click that takes the focus from them.
const char* kDates = R"JS(
const until = async (holds) => { while (!holds()) await new Promise((resolve) => setTimeout(resolve, 50)); };
await until(() => document.querySelector('nav a[href="/database"]'));
document.querySelector('nav a[href="/database"]').click();
await until(() => document.querySelector('input[aria-label="To:"]'));
for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
const box = (element) => {
  const r = element.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round).join(" ");
};
const heading = [...document.querySelectorAll("h1")].find((h) => h.textContent === "Database");
return { from: box(document.querySelector('input[aria-label="From:"]')),
         to: box(document.querySelector('input[aria-label="To:"]')), elsewhere: box(heading) };
)JS";

std::string import_script(const std::string& path) {
  return "fetch(\"/__ipc/process_pdf\", { method: \"POST\", headers: { \"Content-Type\": "
         "\"application/json\" }, body: JSON.stringify({ path: " +
         nlohmann::json(path).dump() + " }) });\nreturn \"started\";\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "";
  bool usable = (argc == 2 && (mode == "first" || mode == "second" || mode == "dialogs" || mode == "dates")) ||
                (argc == 3 && mode == "import");
  if (!usable) {
    std::fputs("usage: window_probe first|second|dialogs|dates|import <pdf>\n", stderr);
    return 2;
  }
  std::string script = mode == "first"    ? kFirst
                       : mode == "second" ? kSecond
                       : mode == "import" ? import_script(argv[2])
                       : mode == "dates"  ? kDates
                                          : kDialogs;
  const bool close_after = mode != "import" && mode != "dates";
  sealbook::shell::RunOptions options;
  options.on_page_loaded = [script, close_after](sealbook::shell::PageProbe& page) {
    page.run_async_script(script, [&page, close_after](std::string result) {
      std::printf("%s\n", result.c_str());
      std::fflush(stdout);
      if (close_after) page.close_window();
    });
  };
  char* args[] = {argv[0], nullptr};
  return sealbook::shell::run(1, args, options);
}
