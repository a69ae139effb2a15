// window_probe first|second: runs the real program start and window, then runs a script in the
// loaded page as the page's own script would, prints the result as one JSON line and closes the
// window. "first" calls commands and stores a local-storage value; "second" reads it back and
// opens a page whose script loads on first use.
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "first") != 0 && std::strcmp(argv[1], "second") != 0)) {
    std::fputs("usage: window_probe first|second\n", stderr);
    return 2;
  }
  std::string script = std::strcmp(argv[1], "first") == 0 ? kFirst : kSecond;
  sealbook::shell::RunOptions options;
  options.on_page_loaded = [script](sealbook::shell::PageProbe& page) {
    page.run_async_script(script, [&page](std::string result) {
      std::printf("%s\n", result.c_str());
      std::fflush(stdout);
      page.close_window();
    });
  };
  char* args[] = {argv[0], nullptr};
  return sealbook::shell::run(1, args, options);
}
