/*
 * Turns a page's accessibility nodes and boxes into a snapshot: indented lines for text, headings,
 * rows and controls, where what can be acted on carries a reference. Page scripts held here as
 * text choose the elements near the view, describe them as nodes in the accessibility tree's form
 * and search large pages. stitch_subtrees joins separately read pieces under one root, layout_from
 * reads boxes and click marks, and build_snapshot walks the tree from its root, filling the
 * caller's PageRefs as it goes. Nodes are linked by node id, while boxes and click marks are
 * matched by backend DOM node id.
 */
#include "browser/page_snapshot.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/text.h"
#include "ui_snapshot/rows.h"
#include "ui_snapshot/text.h"

namespace browser {

using core::Json;
using ui_snapshot::UiNode;

// Takes the facts as an object with the seven names or as an array of seven in the same order, and
// gives nothing at all when one is missing or has the wrong type. For example ["News",
// "about:blank", 1280, 720, 0, 1000, 2] gives width 1280, height 720, x 0, y 1000 and dpr 2. Extra
// members of an object are ignored; an array of another length is refused.
std::optional<PageMeta> PageMeta::from_json(const Json& value) {
  auto number = [](const Json& n) -> std::optional<double> {
    if (!n.is_number()) return std::nullopt;
    return n.get<double>();
  };
  std::array<const Json*, 7> fields{};
  if (value.is_object()) {
    static constexpr std::array<const char*, 7> kKeys = {"title", "url", "width", "height",
                                                         "x",     "y",   "dpr"};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (value.is_array() && value.size() == 7) {
    for (std::size_t i = 0; i < 7; ++i)
      fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  if (!fields[0]->is_string() || !fields[1]->is_string()) return std::nullopt;
  PageMeta meta{fields[0]->get<std::string>(), fields[1]->get<std::string>()};
  // The order must follow positions 2 to 6 of kKeys: fields[i + 2] is written through numbers[i],
  // so a swap here would exchange two facts without an error.
  std::array<double*, 5> numbers = {&meta.width, &meta.height, &meta.x, &meta.y, &meta.dpr};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto n = number(*fields[i + 2]);
    if (!n) return std::nullopt;
    *numbers[i] = *n;
  }
  return meta;
}

// Builds the bracketed note in steps: how much was read, where the roles came from, then how far a
// search got. `searched` decides whether there is a search part at all, so a failed search is
// mentioned only when that count is set. With a finished search of a loaded page of 90000
// elements, the note ends in "; the search looked through all 90000 elements".
std::string partial_mark(const PartialRead& read) {
  const std::string counts = std::to_string(read.taken) + " of its " + std::to_string(read.total) +
                             " elements, in and near the view";
  std::string text = read.full_read_timed_out
                         ? "the whole page took too long to read; partial read: " + counts
                         : "partial read of a large page: " + counts;
  if (read.from_markup) text += "; roles and names read from the page's markup";
  // Without a search the note ends here; past this line `searched` holds a value, which the
  // dereference further down relies on.
  if (!read.searched) return " (" + text + "; later pages read further down)";
  const std::string total = std::to_string(read.total);
  // While the page loads its total isn't final, so the wording changes from "all 90000 elements"
  // to "the 90000 elements loaded so far".
  const std::string loading = read.still_loading ? "; the page is still loading: " : "; ";
  const std::string loaded = read.still_loading ? " elements loaded so far" : " elements";
  if (read.search_complete) {
    text += loading + "the search looked through " + (read.still_loading ? "the " : "all ") +
            total + loaded;
  } else if (read.search_stop == PartialRead::SearchStop::failed) {
    text += loading + "the search could not look through the page";
  } else {
    // A search cut short names its reach, such as "the first 40000 of 90000 elements", and then
    // the reason when it was the candidate limit or the time; another stop gets no reason.
    text += loading + "the search looked through the first " + std::to_string(*read.searched) +
            " of " + (read.still_loading ? "the " : "") + total + loaded;
    if (read.search_stop == PartialRead::SearchStop::candidates) {
      text += " and stopped there at its limit of " + std::to_string(read.candidate_limit) +
              " candidates";
    } else if (read.search_stop == PartialRead::SearchStop::time) {
      text += " and stopped there, out of time";
    }
  }
  return " (" + text + ")";
}

// Walks the document in order from the body, skipping what lies wholly above the band that starts
// one viewport above the view, and takes whole every subtree that fits the remaining budget and
// starts inside the band; a larger one is entered. Past 400 levels down each element is taken
// alone: there the browser's accessibility tree no longer follows the document. An element that
// shows nothing of its own (a plain container without text of its own, without a shadow tree,
// without attributes that name it or give it a role, without click handlers) and that would be read
// alone or without children is not taken, nor is an element not displayed (a menu for narrow
// windows, a closed panel) with what it holds: they would give no line, and thousands of them above
// the view would spend the budget before the view's controls and text. The only child of an element
// too large to take whole is too large too, and is not measured again (a chain of nested containers
// would be measured once for each). `enough`, when given, is called with each element taken (and
// whether alone) and ends the walk when it answers true. The work is bounded by the budget and by
// time, however deep or wide the document.
const std::string_view kViewSubtrees =
    "function(budget, enough) { const top = -innerHeight; const started = performance.now(); "
    "const skip = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'LINK', 'META', 'HEAD', "
    "'TITLE']); const plain = new Set(['DIV', 'SPAN', 'SECTION', 'ARTICLE', 'HEADER', "
    "'FOOTER', 'MAIN', 'ASIDE', 'NAV', 'P', 'UL', 'OL', 'DL', 'FORM', 'CENTER', 'FONT', 'B', "
    "'I', 'U', 'EM', 'STRONG', 'SMALL', 'BLOCKQUOTE', 'FIGURE', 'PRE', 'CODE']); const kept = "
    "new Set(['class', 'style', 'id', 'dir', 'lang']); const listens = typeof "
    "getEventListeners === 'function' ? el => { const on = getEventListeners(el); return "
    "!!(on.click || on.mousedown || on.mouseup); } : () => false; const empty = el => { if "
    "(!plain.has(el.tagName) || el.shadowRoot) return false; for (const a of el.attributes) if "
    "(!kept.has(a.name) && !a.name.startsWith('data-')) return false; for (let c = "
    "el.firstChild; c; c = c.nextSibling) if (c.nodeType === 3 && /\\S/.test(c.data)) return "
    "false; return !listens(el); }; const sizeUpTo = (el, limit) => { let n = 0; const walker "
    "= document.createTreeWalker(el, NodeFilter.SHOW_ELEMENT); while (n <= limit && "
    "walker.nextNode()) ++n; return n; }; const roots = [], boxes = [], single = []; let "
    "taken = 0, more = false; const take = (el, r, alone) => { roots.push(el); "
    "boxes.push([r.left + scrollX, r.top + scrollY, r.width, r.height]); single.push(alone); "
    "return !!enough && enough(el, alone); }; const stack = [[document.body || "
    "document.documentElement, 0, false]]; while (stack.length) { const [el, depth, large] = "
    "stack.pop(); if (!el || skip.has(el.tagName)) continue; if (taken >= budget || "
    "performance.now() - started > 1500) { more = true; break; } let tooLarge = false; if "
    "(depth > 400 && empty(el)) { /* nothing of its own to take */ } else { const r = "
    "el.getBoundingClientRect(); const sized = r.width > 0 || r.height > 0; if (sized && "
    "r.bottom < top) continue; if (!sized && getComputedStyle(el).display === 'none') "
    "continue; if (depth > 400) { ++taken; if (take(el, r, true)) { more = stack.length > 0 "
    "|| !!el.firstElementChild; break; } } else { const room = budget - taken; const size = "
    "large ? room : sizeUpTo(el, room); tooLarge = size >= room; if (!tooLarge && (!sized || "
    "r.top >= top || !el.firstElementChild)) { if (size === 0 && empty(el)) continue; taken "
    "+= size + 1; if (take(el, r, false)) { more = stack.length > 0; break; } continue; } } } "
    "const sole = !!el.firstElementChild && el.firstElementChild === el.lastElementChild; for "
    "(let c = el.lastElementChild; c; c = c.previousElementSibling) stack.push([c, depth + 1, "
    "tooLarge && sole]); } return [document, JSON.stringify({total: "
    "document.getElementsByTagName('*').length, taken, more, boxes, single}), ...roots]; }";

// A loose first pass for a search of a page too large to read whole: an element is a candidate
// when its tag, likely role, naming attributes, labels, value and own text (all text for the
// small named kinds: links, buttons, headings, options) hold every word. The exact match on
// the accessible role, name and value is made on the candidates' accessibility nodes.
const std::string_view kSearchCandidates =
    "function(query, limit, budgetMs) { const words = "
    "query.toLowerCase().split(/\\s+/).filter(w => w); const started = performance.now(); const "
    "roles = {a: 'link', button: 'button', select: 'combobox listbox', textarea: 'textbox', img: "
    "'image img', option: 'option', li: 'listitem', tr: 'row', summary: 'disclosure', h1: "
    "'heading h1', h2: 'heading h2', h3: 'heading h3', h4: 'heading h4', h5: 'heading h5', h6: "
    "'heading h6', dialog: 'dialog'}; const whole = new Set(['a', 'button', 'label', 'h1', 'h2', "
    "'h3', 'h4', 'h5', 'h6', 'option', 'summary', 'legend', 'caption', 'th', 'td', 'li', "
    "'dt']); const inputRoles = {checkbox: 'checkbox', radio: 'radio', range: 'slider', number: "
    "'spinbutton', search: 'searchbox', button: 'button', submit: 'button', reset: 'button', "
    "image: 'button'}; const controls = new Set(['input', 'textarea', 'select', 'button', "
    "'meter', 'progress', 'output']); const forLabels = new Map(); for (const label of "
    "document.querySelectorAll('label[for]')) forLabels.set(label.htmlFor, "
    "(forLabels.get(label.htmlFor) || '') + ' ' + label.textContent); const all = "
    "document.getElementsByTagName('*'); const total = all.length; const found = []; let "
    "scanned = 0, complete = true, stopped = ''; for (; scanned < total; ++scanned) { if "
    "((scanned & 255) === 0 && performance.now() - started > budgetMs) { complete = false; "
    "stopped = 'time'; break; } const el = "
    "all[scanned]; const tag = el.localName; let text = tag + ' ' + (roles[tag] || '') + ' ' + "
    "['role', 'aria-label', 'title', 'placeholder', 'alt'].map(a => el.getAttribute(a) || "
    "'').join(' '); if (tag === 'input') text += ' ' + (inputRoles[el.type] || 'textbox') + ' ' "
    "+ el.value; if (tag === 'textarea' || tag === 'select') text += ' ' + el.value; if "
    "(controls.has(tag)) { if (el.id && forLabels.has(el.id)) text += forLabels.get(el.id); "
    "const wrap = el.closest('label'); if (wrap) text += ' ' + wrap.textContent; } const "
    "labelled = el.getAttribute('aria-labelledby'); if (labelled) for (const id of "
    "labelled.split(/\\s+/)) { const other = document.getElementById(id); if (other) text += ' ' + "
    "other.textContent; } if (whole.has(tag)) { text += ' ' + el.textContent.slice(0, 2000); } "
    "else { for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 3) text += ' ' "
    "+ c.data; } text = text.toLowerCase(); if (words.every(w => text.includes(w))) { "
    "found.push(el); if (found.length >= limit) { ++scanned; complete = scanned >= total; "
    "stopped = complete ? '' : 'limit'; break; } } } return [JSON.stringify({total, scanned, "
    "complete, stopped}), ...found]; }";

// The elements' roles, names, values and states as the browser's accessibility tree gives them
// for ordinary markup (native elements, ARIA roles and attributes, labels), in that tree's node
// form without the value types the snapshot does not read: the first read of a very large page
// cannot wait for the browser to build the tree for the whole document (tens of seconds), and the
// rest of the page is not needed for the view. Given the lists it fills, it answers the function
// that describes `els`, each taken whole or, where `alone` says so, without its child elements; an
// element already described (`ids`) is not described again. Each node carries its element's box in
// document coordinates and says whether the element handles clicks; a node that a reference may
// name (a control, or an element that takes focus or clicks) names its element by its index in
// `elements`.
const std::string kDescribeElements = R"js((ids, nodes, elements) => {
  const flat = s => (s || '').replace(/\s+/g, ' ').trim();
  const inputRoles = {checkbox: 'checkbox', radio: 'radio', range: 'slider', number: 'spinbutton',
    search: 'searchbox', button: 'button', submit: 'button', reset: 'button', image: 'button',
    file: 'button', color: 'ColorWell'};
  const tagRoles = {button: 'button', textarea: 'textbox', option: 'option', h1: 'heading',
    h2: 'heading', h3: 'heading', h4: 'heading', h5: 'heading', h6: 'heading', ul: 'list',
    ol: 'list', menu: 'list', li: 'listitem', table: 'table', thead: 'rowgroup',
    tbody: 'rowgroup', tfoot: 'rowgroup', tr: 'row', th: 'columnheader', td: 'cell',
    caption: 'caption', dialog: 'dialog', summary: 'DisclosureTriangle', details: 'group',
    fieldset: 'group', label: 'LabelText', form: 'form', nav: 'navigation', main: 'main',
    aside: 'complementary', p: 'paragraph', legend: 'Legend', hr: 'separator',
    progress: 'progressbar', meter: 'meter', output: 'status', iframe: 'Iframe',
    canvas: 'Canvas', embed: 'Embed', object: 'Embed', br: 'LineBreak', dl: 'DescriptionList',
    dt: 'term', dd: 'definition', blockquote: 'blockquote', figure: 'figure', pre: 'generic'};
  const skip = new Set(['script', 'style', 'template', 'noscript', 'link', 'meta', 'head',
    'title', 'datalist']);
  const fromContents = new Set(['button', 'link', 'heading', 'option', 'cell', 'columnheader',
    'rowheader', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'treeitem', 'checkbox',
    'radio', 'switch', 'DisclosureTriangle', 'tooltip', 'gridcell', 'term']);
  const valueRoles = new Set(['textbox', 'searchbox', 'spinbutton', 'slider', 'combobox']);
  const focusables = new Set(['button', 'select', 'textarea', 'iframe']);
  const checkable = new Set(['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio']);
  // The roles that make an element a control of its own, as the snapshot classes them.
  const referable = new Set(['button', 'link', 'textbox', 'searchbox', 'checkbox', 'combobox',
    'menuitem', 'menuitemcheckbox', 'menuitemradio', 'radio', 'listbox', 'option', 'tab',
    'switch', 'slider', 'spinbutton', 'treeitem', 'PopUpButton', 'DisclosureTriangle',
    'ToggleButton']);
  const roleOf = el => {
    const own = (el.getAttribute('role') || '').trim().split(/\s+/)[0];
    if (own) return own;
    const tag = el.localName;
    if (tag === 'a' || tag === 'area') return el.hasAttribute('href') ? 'link' : 'generic';
    if (tag === 'input') {
      if (el.type === 'hidden') return '';
      return inputRoles[el.type] || (el.list ? 'combobox' : 'textbox');
    }
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox';
    if (tag === 'img') return el.getAttribute('alt') === '' ? 'none' : 'image';
    if (tag === 'section') return el.hasAttribute('aria-label') ||
      el.hasAttribute('aria-labelledby') ? 'region' : 'generic';
    if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable))
      return 'textbox';
    return tagRoles[tag] || 'generic';
  };
  // An element without a role of its own laid out as a table part is one to the browser.
  const cssRoles = {table: 'LayoutTable', 'table-row': 'LayoutTableRow',
    'table-cell': 'LayoutTableCell'};
  const labelable = new Set(['input', 'select', 'textarea', 'button', 'meter', 'output',
    'progress']);
  let labelsFor = null;
  const forLabels = () => {
    if (!labelsFor) {
      labelsFor = new Map();
      for (const label of document.querySelectorAll('label[for]'))
        labelsFor.set(label.htmlFor, [...(labelsFor.get(label.htmlFor) || []), label]);
    }
    return labelsFor;
  };
  // Elements that handle clicks themselves, as the browser's layout snapshot marks them; the
  // listeners can be seen only with the console's functions.
  const listens = typeof getEventListeners === 'function' ? el => {
    const on = getEventListeners(el);
    return !!(on.click || on.mousedown || on.mouseup);
  } : () => false;
  const shown = el => flat(el.innerText === undefined ? el.textContent : el.innerText);
  const nameOf = (el, role) => {
    if (role === 'generic') return '';
    const tag = el.localName;
    const by = el.getAttribute('aria-labelledby');
    if (by) {
      const text = flat(by.split(/\s+/).map(id => document.getElementById(id))
        .filter(e => e).map(e => e.textContent).join(' '));
      if (text) return text;
    }
    const aria = flat(el.getAttribute('aria-label'));
    if (aria) return aria;
    if (labelable.has(tag)) {
      // Not el.labels: on a large document its first use on each element searches the document.
      const labels = el.id ? (forLabels().get(el.id) || []).filter(l => l.control === el) : [];
      const wrap = el.closest('label');
      if (wrap && !wrap.hasAttribute('for') && wrap.control === el) labels.push(wrap);
      const text = flat(labels.map(shown).join(' '));
      if (text) return text;
    }
    if (tag === 'img' || tag === 'area' || (tag === 'input' && el.type === 'image')) {
      const alt = flat(el.getAttribute('alt'));
      if (alt) return alt;
    }
    if (tag === 'input' && ['submit', 'reset', 'button'].includes(el.type))
      return el.value || (el.type === 'submit' ? 'Submit' : el.type === 'reset' ? 'Reset' : '');
    if (tag === 'fieldset' || tag === 'table' || tag === 'figure') {
      const part = el.querySelector(
        tag === 'fieldset' ? ':scope > legend' : tag === 'table' ? ':scope > caption' :
        ':scope > figcaption');
      if (part && shown(part)) return shown(part);
    }
    if (fromContents.has(role)) {
      const text = shown(el);
      if (text) return text;
    }
    const title = flat(el.getAttribute('title'));
    if (title) return title;
    return flat(el.getAttribute('placeholder'));
  };
  const propertiesOf = (el, role) => {
    const tag = el.localName;
    const out = [];
    const add = (name, value) => out.push({name, value: {value}});
    const attr = name => el.getAttribute(name);
    const disabled = (typeof el.matches === 'function' && el.matches(':disabled')) ||
      attr('aria-disabled') === 'true';
    if (disabled) add('disabled', true);
    const invalid = attr('aria-invalid');
    if (invalid !== null && invalid !== 'false') add('invalid', invalid === 'true' || invalid ===
      '' ? 'true' : invalid);
    // Not el.tabIndex, which is 0 for a link without an address too.
    const natively = tag === 'a' || tag === 'area' ? el.hasAttribute('href') :
      tag === 'input' ? el.type !== 'hidden' :
      tag === 'summary' ? !!el.parentElement && el.parentElement.localName === 'details' :
      tag === 'option' ? !!el.closest('select') : focusables.has(tag);
    if (!disabled && (natively || el.hasAttribute('tabindex') || el.isContentEditable))
      add('focusable', true);
    if (el === document.activeElement && el !== document.body) add('focused', true);
    if (valueRoles.has(role) && ((el.readOnly === true) || attr('aria-readonly') === 'true'))
      add('readonly', true);
    if (el.required === true || attr('aria-required') === 'true') add('required', true);
    if (role === 'heading')
      add('level', /^h[1-6]$/.test(tag) ? +tag[1] : +(attr('aria-level') || 2));
    if (checkable.has(role)) {
      const native = tag === 'input' && (el.type === 'checkbox' || el.type === 'radio');
      const state = native ? (el.indeterminate ? 'mixed' : String(el.checked)) :
        attr('aria-checked') || 'false';
      add('checked', state === 'true' || state === 'mixed' ? state : 'false');
    }
    const expanded = attr('aria-expanded');
    if (expanded !== null && expanded !== 'undefined') add('expanded', expanded === 'true');
    else if (tag === 'summary' && el.parentElement && el.parentElement.localName === 'details')
      add('expanded', el.parentElement.open);
    else if (tag === 'select' && role === 'combobox') add('expanded', false);
    const pressed = attr('aria-pressed');
    if (pressed !== null && pressed !== 'false' && pressed !== 'undefined')
      add('pressed', pressed === 'true' ? true : pressed);
    if (tag === 'option') add('selected', el.selected);
    else if (attr('aria-selected') !== null) add('selected', attr('aria-selected') === 'true');
    return out;
  };
  const valueOf = (el, role) => {
    if (!valueRoles.has(role)) return '';
    if (el.localName === 'select')
      return el.selectedOptions.length ? flat(el.selectedOptions[0].label) : '';
    if (typeof el.value === 'string' && el.localName !== 'button') return el.value;
    if (el.isContentEditable) return el.innerText;
    return role === 'combobox' ? shown(el) : '';
  };
  let texts = 0;
  const add = (node, parent) => {
    if (parent) {
      node.parentId = parent.nodeId;
      parent.childIds.push(node.nodeId);
    }
    nodes.push(node);
    return node;
  };
  const visit = (el, parent, whole) => {
    const tag = el.localName;
    if (ids.has(el) || skip.has(tag) || el.getAttribute('aria-hidden') === 'true') return;
    const style = getComputedStyle(el);
    if (style.display === 'none') return;
    // The content of a closed details element, and the like, is not shown.
    if (tag !== 'option' && style.display !== 'contents' && el.checkVisibility &&
        !el.checkVisibility()) return;
    let role = roleOf(el);
    if (!role) return;
    if (role === 'generic' && cssRoles[style.display]) role = cssRoles[style.display];
    const id = 'm' + ids.size;
    ids.set(el, id);
    const hidden = style.visibility !== 'visible';
    const node = add({nodeId: id, ignored: hidden, role: {value: role},
      childIds: []}, parent);
    // An element without a box of its own (an option of a closed list, display: contents) is
    // where its parent is, as in the layout snapshot.
    if (el.getClientRects().length) {
      const r = el.getBoundingClientRect();
      node.box = [r.left + scrollX, r.top + scrollY, r.width, r.height];
    }
    if (!hidden) {
      node.name = {value: nameOf(el, role)};
      const value = valueOf(el, role);
      if (typeof value === 'string' && value) node.value = {value};
      node.properties = propertiesOf(el, role);
      if (listens(el)) node.clickable = true;
      // Only an element that a reference may name needs its DOM node id, which is asked for
      // one element at a time.
      if (node.clickable || referable.has(role) ||
          node.properties.some(p => p.name === 'focusable')) {
        node.element = elements.length;
        elements.push(el);
      }
    }
    if (tag === 'input' || tag === 'textarea') return;
    // What is shown inside: an element's shadow tree in place of its own children, and in a
    // slot the nodes given to it.
    const assigned = tag === 'slot' ? el.assignedNodes() : [];
    const children = el.shadowRoot ? el.shadowRoot.childNodes :
      assigned.length ? assigned : el.childNodes;
    for (const c of children) {
      if (c.nodeType === 3) {
        const text = flat(c.data);
        if (text && !hidden)
          add({nodeId: id + 't' + (++texts), role: {value: 'StaticText'}, name: {value: text},
            childIds: []}, node);
      } else if (c.nodeType === 1 && whole) {
        visit(c, node, true);
      }
    }
  };
  return (els, alone) =>
    els.forEach((el, i) => { if (el && el.nodeType === 1) visit(el, null, !alone[i]); });
})js";

// Joins the three scripts above into one call in the page. They share `ids`, `nodes` and
// `elements`, so an element found by both the view walk and the search is described once. With a
// positive `target`, `count` estimates the snapshot's length in characters after each element
// taken, and the walk ends once `shown` reaches it. A button named "Save" adds 4 + 6 + 4 = 14 and
// its inner text "Save" adds 0, being part of that name; a text "Hello" adds 5 + 8 = 13 in a plain
// paragraph and 5 + 3 = 8 in a list item.
const std::string kMarkupRead =
    "function(budget, query, limit, budgetMs, target) { const ids = new Map(), nodes = [], "
    "elements = []; const describe = (" +
    kDescribeElements +
    ")(ids, nodes, elements); const lined = new Set(['button', 'link', 'textbox', 'searchbox', "
    "'checkbox', 'combobox', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'radio', "
    "'listbox', 'option', 'tab', 'switch', 'slider', 'spinbutton', 'treeitem', 'PopUpButton', "
    "'DisclosureTriangle', 'ToggleButton', 'heading', 'image', 'img', 'dialog', 'alertdialog', "
    "'alert', 'status', 'columnheader', 'rowheader', 'caption']); const byId = new Map(); let "
    "shown = 0; const count = from => { for (let i = from; i < nodes.length; ++i) { const n = "
    "nodes[i]; byId.set(n.nodeId, n); const name = n.name ? n.name.value : ''; if (n.ignored "
    "|| !name) continue; const role = n.role.value; if (role !== 'StaticText') { if "
    "(lined.has(role)) shown += Math.min(name.length, 120) + role.length + 4; continue; } let "
    "echoed = false, named = false, folded = false; for (let up = byId.get(n.parentId); up && "
    "!echoed; up = byId.get(up.parentId)) { const r = up.role.value; if (r === 'LabelText') "
    "echoed = true; else if (!named && up.name && up.name.value && !up.ignored) { named = "
    "true; echoed = up.name.value.includes(name); } if (r === 'row' || r === 'listitem') { "
    "folded = true; break; } if (lined.has(r)) break; } if (!echoed) shown += "
    "Math.min(name.length, 120) + (folded ? 3 : 8); } }; const view = (" +
    std::string(kViewSubtrees) +
    ")(budget, (el, alone) => { const from = nodes.length; describe([el], [alone]); if (!(target "
    "> 0)) return false; count(from); return shown >= target; }); const facts = "
    "JSON.parse(view[1]); const out = {total: facts.total, taken: facts.taken, more: "
    "facts.more, nodes}; if (query !== null) { const found = (" +
    std::string(kSearchCandidates) +
    ")(query, limit, budgetMs); const reach = JSON.parse(found[0]); out.scanned = "
    "reach.scanned; out.complete = reach.complete; out.stopped = reach.stopped; const "
    "candidates = found.slice(1); describe(candidates, candidates.map(() => true)); } return "
    "[view[0], JSON.stringify(out), ...elements]; }";

namespace ui {

namespace {

// What a lookup of an absent member answers, so that lookups can be chained and looped over
// without a test: the JSON library iterates a null as an empty range.
const Json kNull;

// Gives a reference into `object`, so `object` has to outlive the result. A value that isn't an
// object also answers null, which lets member(member(x, "value"), "value") run on malformed input.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The JSON value of a node's first property called `name`; null when there is none.
const Json& property(const Json& node, std::string_view name) {
  for (const auto& entry : member(node, "properties")) {
    if (member(entry, "name") == name) return member(member(entry, "value"), "value");
  }
  return kNull;
}

// Accessibility states arrive as a boolean or as text (three-valued states such as checked are
// text); a number or "mixed" isn't true.
bool is_true(const Json& value) {
  return (value.is_boolean() && value.get<bool>()) || (value.is_string() && value == "true");
}

// The id that ties a node to its box, its click mark and its reference. A node without it can
// still give text, titled and row lines, but not a control line.
std::optional<std::int64_t> backend_id(const Json& node) {
  const Json& id = member(node, "backendDOMNodeId");
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<std::int64_t>();
}

// An exact, case-sensitive match, which is why both "Canvas" and "canvas" are listed below.
template <std::size_t N>
bool one_of(std::string_view role, const std::array<std::string_view, N>& roles) {
  return std::ranges::find(roles, role) != roles.end();
}

// Embedded content: visit counts each node with such a role, ignored ones too, and doesn't make it
// a control for taking focus or clicks.
constexpr std::array kFrameRoles = std::to_array<std::string_view>(
    {"Iframe", "Canvas", "canvas", "Embed", "PluginObject", "IframePresentational"});
// Roles that give a line with their name but no reference. Together with kControlRoles they are
// the set `lined` in kMarkupRead, which estimates the length of the same lines; a role added here
// needs adding there too.
constexpr std::array kTitledRoles =
    std::to_array<std::string_view>({"heading", "image", "img", "dialog", "alertdialog", "alert",
                                     "status", "columnheader", "rowheader", "caption"});
// The same roles as `referable` in kDescribeElements. A role added only here would get no element
// index in a markup read unless the element takes focus or clicks, and a control without a DOM
// node id loses its own line (see visit).
constexpr std::array kControlRoles = std::to_array<std::string_view>({"button",
                                                                      "link",
                                                                      "textbox",
                                                                      "searchbox",
                                                                      "checkbox",
                                                                      "combobox",
                                                                      "menuitem",
                                                                      "menuitemcheckbox",
                                                                      "menuitemradio",
                                                                      "radio",
                                                                      "listbox",
                                                                      "option",
                                                                      "tab",
                                                                      "switch",
                                                                      "slider",
                                                                      "spinbutton",
                                                                      "treeitem",
                                                                      "PopUpButton",
                                                                      "DisclosureTriangle",
                                                                      "ToggleButton"});
// Rows and list items get a line into which what they hold is folded, with a reference only when
// they take focus or clicks themselves.
constexpr std::array kRowRoles = std::to_array<std::string_view>({"row", "listitem"});
constexpr std::array kValueRoles = std::to_array<std::string_view>(
    {"textbox", "searchbox", "combobox", "spinbutton", "slider", "PopUpButton"});
// These give no line, depth or context of their own. RootWebArea has to be here: its name is the
// page title, and as a container it would make that title the context and drop each text found in
// it.
constexpr std::array kPassThroughRoles = std::to_array<std::string_view>(
    {"none", "presentation", "LineBreak", "InlineTextBox", "RootWebArea"});
// An unnamed control is folded with up to 12 lines beneath it; from 13 on they stay separate
// lines.
constexpr std::size_t kFoldLimit = 13;

// How visit treats a node: a text line, a named line without a reference, a control line, a folded
// row, or no line of its own with the children walked in its place.
enum class Kind { text, titled, control, row, container };

// Lists states in the order the node's properties come. Plain flags such as disabled are listed
// only when true, but checked and expanded are told either way ("unchecked", "collapsed"), so a
// missing word there means the node has no such property. invalid counts for each text except
// "false", so "spelling" counts too.
std::vector<std::string> states_of(const Json& node) {
  std::vector<std::string> states;
  for (const auto& entry : member(node, "properties")) {
    const Json& name = member(entry, "name");
    if (!name.is_string()) continue;
    const Json& value = member(member(entry, "value"), "value");
    const std::string& n = name.get_ref<const std::string&>();
    if (n == "disabled" || n == "focused" || n == "readonly" || n == "required" ||
        n == "selected" || n == "pressed") {
      if (is_true(value)) states.push_back(n);
    } else if (n == "invalid") {
      if (value.is_string() && value != "false") states.push_back("invalid");
    } else if (n == "checked") {
      states.push_back(is_true(value)                          ? "checked"
                       : value.is_string() && value == "mixed" ? "mixed"
                                                               : "unchecked");
    } else if (n == "expanded") {
      states.push_back(is_true(value) ? "expanded" : "collapsed");
    }
  }
  return states;
}

// State of one walk over the node tree. The index points into the caller's nodes, and layout and
// refs are held by reference, so these must outlive the walk. vx, vy, vw and vh are the visible
// rectangle in document coordinates, the same as the boxes use. build_snapshot fills the first
// seven members by position, so their order matters.
struct Walk {
  std::unordered_map<std::string, const Json*> index;
  const Layout& layout;
  PageRefs& refs;
  double vx, vy, vw, vh;
  std::size_t frames = 0;

  void visit_children(const Json& node, std::size_t depth, bool on_screen,
                      const std::string& context, std::vector<UiNode>& out) {
    for (const auto& child : member(node, "childIds")) {
      const std::string id = child.is_string() ? child.get<std::string>() : child.dump();
      auto it = index.find(id);
      // A partial read may list children it didn't bring along; they are passed over.
      if (it != index.end()) visit(*it->second, depth, on_screen, context, out);
    }
  }

  // Appends the lines for `node` and what it holds to `out`, in tree order. `depth` is the indent
  // and grows only below a node that has a line; `inherited` is the parent's visibility, kept when
  // the node has no box; `context` is the nearest name above (with its value for a control or
  // row), used to drop texts that merely repeat it. A node is handled in three steps: visibility,
  // pass-through, then its kind, where text, titled and container nodes return early while
  // controls and rows go on to build a line.
  void visit(const Json& node, std::size_t depth, bool inherited, const std::string& context,
             std::vector<UiNode>& out) {
    const std::string role = ax_text(&member(node, "role"));
    const std::string name = ax_text(&member(node, "name"));
    const auto backend = backend_id(node);
    bool on_screen = inherited;
    if (backend) {
      if (auto box = layout.rects.find(*backend); box != layout.rects.end()) {
        const Box& b = box->second;
        // The node is on screen when its box overlaps the view; touching the edge isn't enough.
        // With vy 1000 and vh 720, a box at y 980 of height 40 counts (980 < 1720 and 1020 >
        // 1000), while one at y 900 of height 100 doesn't, as 1000 > 1000 is false. A box without
        // area is off screen.
        on_screen = b.width > 0 && b.height > 0 && b.x < vx + vw && b.x + b.width > vx &&
                    b.y < vy + vh && b.y + b.height > vy;
      }
    }
    // Counted before the ignored check, so that an ignored frame still counts towards the note in
    // build_snapshot.
    if (one_of(role, kFrameRoles)) ++frames;
    // An ignored node gives no line but its children may, so they are walked at the same depth and
    // with the context from above.
    if (is_true(member(node, "ignored")) || one_of(role, kPassThroughRoles)) {
      visit_children(node, depth, on_screen, context, out);
      return;
    }
    const bool focusable = is_true(property(node, "focusable"));
    const bool clickable = backend && layout.clickable.contains(*backend);
    // The order of the tests matters: a heading with a click handler stays titled and a clickable
    // row stays a row, since focus and clicks decide only for roles in none of the lists. So a
    // focusable "generic" becomes a control, while a label or a frame stays a container.
    Kind kind = Kind::container;
    if (role == "StaticText") {
      kind = Kind::text;
    } else if (one_of(role, kTitledRoles)) {
      kind = Kind::titled;
    } else if (one_of(role, kControlRoles)) {
      kind = Kind::control;
    } else if (one_of(role, kRowRoles)) {
      kind = Kind::row;
    } else if ((focusable || clickable) && role != "label" && role != "LabelText" &&
               !one_of(role, kFrameRoles)) {
      kind = Kind::control;
    }
    // A control line carries a reference, which needs a backend id; without one the node gives no
    // line and its children are still walked.
    if (kind == Kind::control && !backend) kind = Kind::container;
    const std::string trimmed(core::trim(name));

    switch (kind) {
      case Kind::text:
        // A text contained in the nearest name is an echo: in a link named "Read more" the inner
        // text "Read more" is dropped.
        if (!trimmed.empty() && context.find(trimmed) == std::string::npos)
          out.push_back(UiNode::context("text", trimmed, depth, on_screen));
        return;
      case Kind::titled: {
        const std::string label = role_label(node, role);
        // Among the titled roles only headings have a label that begins with h ("h2" or
        // "heading"), so a heading is written even when unnamed; an unnamed image or alert gives
        // just its children, at this depth.
        if (!trimmed.empty() || label.starts_with("h")) {
          out.push_back(UiNode::context(label, name, depth, on_screen));
          visit_children(node, depth + 1, on_screen, name, out);
        } else {
          visit_children(node, depth, on_screen, context, out);
        }
        return;
      }
      case Kind::container:
        visit_children(node, depth, on_screen, trimmed.empty() ? context : name, out);
        return;
      case Kind::control:
      case Kind::row:
        break;
    }
    UiNode line = UiNode::context(role_label(node, role), name, depth, on_screen);
    // Assigned before the children are walked, so an element asks for its reference ahead of what
    // it holds. A row gets one only when it takes focus or clicks.
    if (backend && (clickable || focusable || kind == Kind::control))
      line.ref = refs.assign(*backend);
    if (one_of(role, kValueRoles)) {
      std::string value = ax_text(&member(node, "value"));
      if (!value.empty()) line.value = std::move(value);
    }
    line.states = states_of(node);
    // The children go to a separate list first, because whether they are folded into the line or
    // follow it can depend on how many lines they gave.
    std::vector<UiNode> beneath;
    // The value joins the context so that a field's own content isn't repeated: a textbox "City"
    // holding "Oslo" passes "City Oslo", and a text node "Oslo" inside it gives no line.
    visit_children(node, depth + 1, on_screen, name + " " + line.value.value_or(""), beneath);
    // A row is folded whatever its size; a named control keeps its children as lines of their own.
    if (kind == Kind::row || (trimmed.empty() && beneath.size() < kFoldLimit)) {
      auto folded = ui_snapshot::fold_row(std::move(line), std::move(beneath));
      std::ranges::move(folded, std::back_inserter(out));
    } else {
      out.push_back(std::move(line));
      std::ranges::move(beneath, std::back_inserter(out));
    }
  }
};

// The first node without a parentId, as a pointer into `nodes`; null for an empty list. In a
// stitched list that is the root made by stitch_subtrees, which comes first, ahead of pieces whose
// tops have no parentId either.
const Json* root_of(const std::vector<Json>& nodes) {
  for (const auto& node : nodes) {
    if (!node.is_object() || !node.contains("parentId")) return &node;
  }
  return nullptr;
}

// Gives ids as text whether the JSON holds a string or a number, so "12" and 12 are the same node;
// empty when there is no id.
std::string node_id(const Json& node) {
  const Json& id = member(node, "nodeId");
  if (id.is_null()) return {};
  return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

// Makes one tree of pieces that may overlap: nodes without an id are dropped, the first copy of a
// repeated id wins, and a node whose parent wasn't read hangs from a made root. Given the pieces
// {5 (parent 2), 6 (parent 5)} and {6 (parent 5), 9 (parent 3)}, the result is the root, 5, 6 and
// 9, and the root's childIds are "5" and "9". document_backend_id gives the root the id that
// snapshot_key reads.
std::vector<Json> stitch_subtrees(std::vector<std::vector<Json>> subtrees,
                                  std::int64_t document_backend_id) {
  // Place 0 is kept for the root, whose child list is known only after the nodes are gathered.
  std::vector<Json> nodes(1);
  std::unordered_set<std::string> seen;
  for (auto& subtree : subtrees) {
    for (auto& node : subtree) {
      std::string id = node_id(node);
      if (id.empty() || !seen.insert(std::move(id)).second) continue;
      nodes.push_back(std::move(node));
    }
  }
  Json children = Json::array();
  // A second pass, because a parent can arrive in a later piece than its child.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Json& parent = member(nodes[i], "parentId");
    const std::string parent_id =
        parent.is_string() ? parent.get<std::string>() : (parent.is_null() ? "" : parent.dump());
    if (parent_id.empty() || !seen.contains(parent_id)) children.push_back(node_id(nodes[i]));
  }
  // An id no browser node has: the browser's are decimal numbers.
  nodes[0] = Json{{"nodeId", "stitched-root"},
                  {"ignored", false},
                  {"role", {{"type", "role"}, {"value", "RootWebArea"}}},
                  {"childIds", std::move(children)},
                  {"backendDOMNodeId", document_backend_id}};
  return nodes;
}

// Reads the browser's layout snapshot, whose parts are arrays joined by index: entry i of
// layout.nodeIndex is a place in nodes.backendNodeId, and bounds[i] is that node's box. With ids
// [3, 8, 12], nodeIndex [2] and bounds [[0, 10, 50, 20]], node 12 gets the box at x 0, y 10, 50
// wide and 20 high. Malformed entries are skipped one by one, and a capture without documents or
// ids gives an empty layout, in which nodes simply inherit their visibility.
Layout layout_from(const Json& capture) {
  Layout layout;
  const Json& documents = member(capture, "documents");
  if (!documents.is_array() || documents.empty()) return layout;
  // Only the first document is read, so nodes of other documents in the capture get no box or
  // click mark here.
  const Json& document = documents[0];
  const Json& ids = member(member(document, "nodes"), "backendNodeId");
  if (!ids.is_array()) return layout;
  const Json& layout_part = member(document, "layout");
  const Json& node_index = member(layout_part, "nodeIndex");
  const Json& bounds = member(layout_part, "bounds");
  const std::size_t bound_count = bounds.is_array() ? bounds.size() : 0;
  if (node_index.is_array()) {
    for (std::size_t i = 0; i < node_index.size(); ++i) {
      if (!node_index[i].is_number_integer()) continue;
      const auto n = node_index[i].get<std::int64_t>();
      if (n < 0 || static_cast<std::size_t>(n) >= ids.size() || i >= bound_count) continue;
      const Json& box = bounds[i];
      if (!box.is_array() || box.size() != 4 ||
          !std::ranges::all_of(box, [](const Json& v) { return v.is_number(); }))
        continue;
      const Json& id = ids[static_cast<std::size_t>(n)];
      if (!id.is_number_integer()) continue;
      // try_emplace keeps the first box when a node is laid out more than once.
      layout.rects.try_emplace(id.get<std::int64_t>(),
                               Box{box[0].get<double>(), box[1].get<double>(), box[2].get<double>(),
                                   box[3].get<double>()});
    }
  }
  // isClickable is a sparse list: it names only the places of the nodes that handle clicks. With
  // ids [3, 8, 12], an index of [1] marks node 8.
  for (const auto& index : member(member(member(document, "nodes"), "isClickable"), "index")) {
    if (!index.is_number_integer()) continue;
    const auto n = index.get<std::int64_t>();
    if (n < 0 || static_cast<std::size_t>(n) >= ids.size()) continue;
    const Json& id = ids[static_cast<std::size_t>(n)];
    if (id.is_number_integer()) layout.clickable.insert(id.get<std::int64_t>());
  }
  return layout;
}

// Reads the inner `value` of an accessibility value such as {"type": "role", "value": "button"}.
// Booleans and numbers are written out (true gives "true", 50 gives "50"); a null pointer, a null,
// a list or an object gives an empty text, which visit treats as no name or value.
std::string ax_text(const Json* ax_value) {
  if (ax_value == nullptr) return {};
  const Json& value = member(*ax_value, "value");
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  return {};
}

// The word a line starts with. Group, region and generic reach visit's line building only as
// controls, because they take focus or clicks, hence "clickable". A heading with the integer level
// 2 becomes "h2"; visit relies on headings keeping a leading h.
std::string role_label(const Json& node, std::string_view role) {
  if (role == "img") return "image";
  if (role == "group" || role == "region" || role == "generic") return "clickable";
  if (role == "heading") {
    const Json& level = property(node, "level");
    if (level.is_number_integer()) return "h" + std::to_string(level.get<std::int64_t>());
    return "heading";
  }
  if (role == "PopUpButton") return "popup";
  if (role == "ToggleButton") return "toggle";
  if (role == "DisclosureTriangle") return "disclosure";
  return std::string(role);
}

// Names the document shown in a tab: target "T1" with root id 7 gives "cdp:T1:7". 0 takes the id's
// place when there is no root or it has no backend id.
std::string snapshot_key(std::string_view target_id, const std::vector<Json>& nodes) {
  const Json* root = root_of(nodes);
  const auto id = root != nullptr ? backend_id(*root) : std::nullopt;
  return "cdp:" + std::string(target_id) + ":" + std::to_string(id.value_or(0));
}

// Indexes the nodes by id, walks them from the root, drops echoed labels, and then picks a note
// and a header. An empty list gives a snapshot with a header and no lines. refs.begin has to come
// before the walk, since visit assigns references in `refs`; `key` is needed there first and is
// moved into the snapshot only afterwards.
ui_snapshot::Snapshot build_snapshot(const std::vector<Json>& nodes, const Layout& layout,
                                     const PageMeta& meta, std::string key, PageRefs& refs) {
  refs.begin(key);
  Walk walk{{}, layout, refs, meta.x, meta.y, meta.width, meta.height};
  for (const auto& node : nodes) {
    const Json& id = member(node, "nodeId");
    if (id.is_null()) continue;
    walk.index.emplace(id.is_string() ? id.get<std::string>() : id.dump(), &node);
  }
  std::vector<UiNode> lines;
  // The walk starts as on screen and with no context, so nodes above the first box count as
  // visible.
  if (const Json* root = root_of(nodes)) walk.visit(*root, 0, true, std::string(), lines);
  lines = ui_snapshot::drop_echoed_labels(std::move(lines));

  ui_snapshot::Snapshot snapshot;
  snapshot.key = std::move(key);
  const auto referenced =
      std::ranges::count_if(lines, [](const UiNode& n) { return n.ref.has_value(); });
  // A blank tab is told apart first. The frames note is for pages with a frame and fewer than 10
  // lines with references: 3 such lines beside an iframe set needs_screen, 10 don't.
  if (meta.url.empty() || meta.url == "about:blank") {
    snapshot.note = std::string(kBlankTabNote);
  } else if (walk.frames > 0 && referenced < 10) {
    snapshot.note = std::string(kFramesNote);
    snapshot.needs_screen = true;
  }
  const std::string title = ui_snapshot::clean_text(meta.title, 120);
  const std::string url = ui_snapshot::clean_text(meta.url, 120);
  snapshot.header = title.empty() ? "Page: " + url : "Page: " + title + " — " + url;
  snapshot.nodes = std::move(lines);
  return snapshot;
}

}  // namespace ui
}  // namespace browser
