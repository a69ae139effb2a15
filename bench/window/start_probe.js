// The page script of a start run: resolves with the frame start_mark.js saw.
for (;;) {
  if (window.__benchSidebar) return window.__benchSidebar;
  await new Promise((resolve) => setTimeout(resolve, 10));
}
