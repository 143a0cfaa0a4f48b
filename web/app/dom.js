// Elements built from data. Text is set as text, never parsed as markup (runtime text with every em dash shown as
// "-"), and the values an action needs stay JavaScript values bound to its handler, so any character in them
// reaches the request unchanged.

// el('button', { class: 'btn', type: 'button', onclick: fn }, 'Save'). Props: "class", "dataset", "style",
// "on<event>" handlers, element properties (hidden, disabled, title, value, dir, ...), else attributes. A null,
// undefined or false prop is left out; children are nodes or texts (null and false are skipped).
function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'style') node.style.cssText = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key in node) node[key] = value;
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(typeof child === 'string' ? noEmDash(child) : child);
  }
  return node;
}

function spinner() {
  return el('span', { class: 'spin', 'aria-hidden': 'true' });
}

// Sets an element's text (runtime text: em dashes shown as "-") only when it differs, so that a rendering does
// not disturb a selection or a label that is already right.
function setText(node, value) {
  const text = noEmDash(value);
  if (node.textContent !== text) node.textContent = text;
}

// A path segment of the local API.
function pathId(id) {
  return encodeURIComponent(String(id));
}

// Fills a selector with [value, label] entries (when they changed) and selects `value`.
function fillSelect(select, entries, value) {
  const wanted = entries.map(([v, label]) => v + '\u0000' + label).join('\u0001');
  if (select.dataset.entries !== wanted) {
    select.replaceChildren(...entries.map(([v, label]) => new Option(noEmDash(label), v)));
    select.dataset.entries = wanted;
  }
  select.value = value;
}

// Forms make Enter submit; the submit event names the button that was used.
function onSubmit(formId, handler) {
  byId(formId).addEventListener('submit', (event) => {
    event.preventDefault();
    handler(event.submitter || byId(formId).querySelector('button[type="submit"]'));
  });
}
