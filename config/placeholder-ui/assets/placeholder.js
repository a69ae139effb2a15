// Stand-in page script until the interface is built: shows the version through the command channel.
const status = document.getElementById("status");
fetch("/__ipc/plugin:app|version", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" })
  .then((r) => r.json())
  .then((v) => { status.dataset.version = v; })
  .catch(() => {});
