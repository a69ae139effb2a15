// Commands sent from the page's own script through the page's channel, as its client sends
// them but with no component in between. An expression of {command, restoreFromScript}:
// bench/ui evaluates it in Chromium, bench/window puts it before its page script.
//   command(name, body): resolves with the answer's bytes; throws on any status but 200.
//   restoreFromScript(backupId): the merge restore's download_backup, then restore_backup of
//     the bytes it gave, unread; resolves with the milliseconds taken.
(() => {
  const command = async (name, body) => {
    const response = await fetch(`/__ipc/${encodeURIComponent(name)}`, {
      method: "POST", headers: { "Content-Type": "application/json" }, body });
    const read = response.headers.get("Sealbook-Encoding") === "deflate"
      ? new Response(response.body.pipeThrough(new DecompressionStream("deflate"))) : response;
    const bytes = new Uint8Array(await read.arrayBuffer());
    if (response.status !== 200) throw new Error(`${name}: ${new TextDecoder().decode(bytes.subarray(0, 200))}`);
    return bytes;
  };
  const restoreFromScript = async (backupId) => {
    const started = performance.now();
    const backupJson = await command("download_backup", JSON.stringify({ backupId }));
    const encoder = new TextEncoder();
    const head = encoder.encode('{"backupJson":');
    const tail = encoder.encode(',"merge":true}');
    const body = new Uint8Array(head.length + backupJson.length + tail.length);
    body.set(head);
    body.set(backupJson, head.length);
    body.set(tail, head.length + backupJson.length);
    await command("restore_backup", body);
    return performance.now() - started;
  };
  return { command, restoreFromScript };
})()
