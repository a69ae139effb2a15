// window_probe first|second|dialogs|import <pdf>: runs the real program start and window, then runs
// a script in the loaded page as the page's own script would, prints the result as one JSON line
// and closes the window ("import" leaves it open). "first" calls commands and stores a local-storage value; "second" reads it back and
// opens a page whose script loads on first use;
// "dialogs" opens an alert, two questions, two open dialogs, a save dialog and a folder dialog
// one after another, for window_smoke.sh to answer with keys;
// "import" starts the import of a PDF without waiting for its answer, for window_exit.sh to close
// the window while it runs; "dates" opens the Database page and leaves it open, for
// window_smoke.sh to visit its date fields with the pointer and keys, and prints what the
// fields show and hold after each of four visits.
#include <cstdio>
#include <memory>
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

// The Database page in the palette `palette`, left open with the boxes (left top width height, in
// the page) of its date fields and their month and day parts, and a place to click that takes
// the focus from them. It counts the visits to a date field: each time the focus leaves one for
// somewhere else.
const char* kDates = R"JS(
const until = async (holds) => { while (!holds()) await new Promise((resolve) => setTimeout(resolve, 50)); };
await until(() => document.querySelector('nav a[href="/database"]'));
document.querySelector('nav a[href="/database"]').click();
await until(() => document.querySelector('[role="group"][aria-label="To:"]'));
document.documentElement.setAttribute("data-theme", palette);
window.dateVisits = 0;
document.addEventListener("focusout", (event) => {
  const field = event.target.closest?.('[role="group"]');
  if (field && !field.contains(event.relatedTarget)) window.dateVisits += 1;
});
for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
const box = (selector) => {
  const r = document.querySelector(selector).getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map(Math.round).join(" ");
};
const heading = [...document.querySelectorAll("h1")].find((h) => h.textContent === "Database");
heading.dataset.probe = "elsewhere";
return { from: box('[role="group"][aria-label="From:"]'), to: box('[role="group"][aria-label="To:"]'),
         from_month: box('input[aria-label="From: month"]'), to_month: box('input[aria-label="To: month"]'),
         to_day: box('input[aria-label="To: day"]'), to_calendar: box('button[aria-label="To: calendar"]'),
         elsewhere: box('[data-probe="elsewhere"]') };
)JS";

// Once the date fields have had `visit` visits: what each shows and holds, and whether the To
// field's day is in the palette's text colour.
std::string date_visit_script(int visit) {
  return "const visit = " + std::to_string(visit) + ";\n" + R"JS(
while (window.dateVisits < visit) await new Promise((resolve) => setTimeout(resolve, 50));
for (let frame = 0; frame < 2; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
const part = (label, name) => document.querySelector(`input[aria-label="${label} ${name}"]`);
const field = (label) => ({
  shows: ["month", "day", "year"].map((name) => part(label, name).value).join("/"),
  holds: document.querySelector(`[role="group"][aria-label="${label}"]`).dataset.value,
});
const probe = document.createElement("span");
probe.style.color = "var(--color-foreground)";
document.body.append(probe);
const text_colour = getComputedStyle(part("To:", "day")).color === getComputedStyle(probe).color;
probe.remove();
return { from: field("From:"), to: field("To:"), day_in_text_colour: text_colour };
)JS";
}

std::string import_script(const std::string& path) {
  return "fetch(\"/__ipc/process_pdf\", { method: \"POST\", headers: { \"Content-Type\": "
         "\"application/json\" }, body: JSON.stringify({ path: " +
         nlohmann::json(path).dump() + " }) });\nreturn \"started\";\n";
}

// Prints each result on its own line; after the first, runs the reading of each date visit.
struct Reporter : std::enable_shared_from_this<Reporter> {
  Reporter(sealbook::shell::PageProbe& page, bool close_after, int date_visits)
      : page(page), close_after(close_after), date_visits(date_visits) {}

  sealbook::shell::PageProbe& page;
  bool close_after;
  int date_visits;
  int visit = 0;

  void report(std::string result) {
    std::printf("%s\n", result.c_str());
    std::fflush(stdout);
    if (visit < date_visits) {
      visit += 1;
      // The callback owns the reporter in turn, until the last reading.
      page.run_async_script(date_visit_script(visit), [self = shared_from_this()](std::string next) { self->report(std::move(next)); });
      return;
    }
    if (close_after) page.close_window();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc >= 2 ? argv[1] : "";
  bool usable = (argc == 2 && (mode == "first" || mode == "second" || mode == "dialogs")) ||
                (argc == 3 && (mode == "import" || mode == "dates"));
  if (!usable) {
    std::fputs("usage: window_probe first|second|dialogs|dates <light|dark>|import <pdf>\n", stderr);
    return 2;
  }
  std::string script = mode == "first"    ? kFirst
                       : mode == "second" ? kSecond
                       : mode == "import" ? import_script(argv[2])
                       : mode == "dates"  ? "const palette = " + nlohmann::json(argv[2]).dump() + ";\n" + kDates
                                          : kDialogs;
  const bool close_after = mode != "import" && mode != "dates";
  sealbook::shell::RunOptions options;
  options.on_page_loaded = [script, close_after, mode](sealbook::shell::PageProbe& page) {
    // "dates" goes on with one reading per visit to its date fields, for window_smoke.sh's steps.
    auto reporter = std::make_shared<Reporter>(page, close_after, mode == "dates" ? 4 : 0);
    page.run_async_script(script, [reporter](std::string result) { reporter->report(std::move(result)); });
  };
  char* args[] = {argv[0], nullptr};
  return sealbook::shell::run(1, args, options);
}
