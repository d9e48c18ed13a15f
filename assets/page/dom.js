// Finding the page's elements: $ for the first match, $$ for all of them.
export function $(selector) {
  return document.querySelector(selector);
}

export function $$(selector) {
  return Array.prototype.slice.call(document.querySelectorAll(selector));
}
