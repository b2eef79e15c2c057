/*
 * Supplies one static JavaScript block that gives the page promise-based calls to native commands.
 * Each call parks its resolve and reject in a Map under a fresh id before posting the message; the
 * answer function removes that entry and settles the promise, so a second answer to the same id is
 * ignored.
 */
#include "desktop/shell_scripts.h"

namespace vexa::desktop {
namespace {

// The enclosing function keeps the counter and the Map out of the page's reach. The replaced
// confirm returns a promise, which is truthy until awaited; a rejected call resolves it to false.
constexpr std::string_view SHELL_CALLS = R"js((() => {
  let next = 0;
  const pending = new Map();
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = 'shell:' + (++next);
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.ipc.postMessage({ id, cmd, args });
  });
  Object.defineProperty(window, '__vexa_shell_answer', {
    value: (id, ok, value) => {
      const waiting = pending.get(id);
      if (!waiting) return;
      pending.delete(id);
      if (ok) waiting.resolve(value); else waiting.reject(value);
    },
  });

  // Links: only clicks the page left alone, with the primary button and neither Meta nor
  // Alt, on a link that asks for a new window (target _blank, Ctrl or Shift).
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node && node.nodeName === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(anchor.href); } catch { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });

  // Native boxes: alert returns at once; confirm becomes asynchronous.
  window.alert = (message) => {
    call('plugin:dialog|message', { message: String(message ?? ''), kind: 'info' }).catch(() => {});
  };
  window.confirm = (message) =>
    call('plugin:dialog|message', { message: String(message ?? ''), buttons: 'OkCancel' })
      .then((answer) => answer === 'Ok', () => false);
})();)js";

constexpr std::string_view SCRIPTS[] = { SHELL_CALLS };

} // namespace

std::span<const std::string_view> shell_page_scripts()
{
    // The span refers to static storage, so callers may keep it.
    return SCRIPTS;
}

} // namespace vexa::desktop
