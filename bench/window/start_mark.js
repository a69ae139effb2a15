// Runs before any script of the page: notes the first animation frame in which the sidebar
// shows its text ("seen", as bench/ui times it) and the frame after it, which starts once that
// frame is on screen ("shown"). Page times (since the navigation started) and epoch times.
(() => {
  const check = () => {
    const nav = document.querySelector("nav");
    if (nav && nav.textContent.trim() !== "") {
      const seen = performance.now();
      requestAnimationFrame(() => {
        const shown = performance.now();
        window.__benchSidebar = { seen, shown, origin: performance.timeOrigin };
      });
      return;
    }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();
