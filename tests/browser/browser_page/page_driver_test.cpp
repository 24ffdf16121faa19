// The page driver against Debian's chromium for real (headed, on the test script's desktop), with
// the agent's window minimised as in every background run. Fixture pages record the DOM events
// the driver's input causes, so each test states what a user's input would have produced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser/agent_chrome.h"
#include "browser/agent_profile.h"
#include "browser/browser_client.h"
#include "browser/browser_page/page_driver_fixture.h"
#include "browser/chrome_driver.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "browser/navigate_tool.h"
#include "core/codec.h"
#include "core/image.h"
#include "data_dirs/account.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "support/fixture_pages.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "ui_snapshot/text.h"
#include "ui_snapshot/ui_action.h"
#include "ui_snapshot/ui_request.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Json;

// Every listed DOM event of the page is appended to window.seen as "type" or "type:detail".
constexpr std::string_view kRecorder =
    "<script>window.seen = []; const note = (s) => window.seen.push(s);</script>";

// A search form, then 6,000 empty containers opened one inside the other (the parser nests 512
// of them and puts the rest side by side, all of them deep down) around the view's own controls:
// a button and the first patients' fields, then notes further down.
std::string deep_page() {
  std::string html =
      "<!doctype html><title>Deep register</title><body><form role=search>"
      "<label for=q>Search</label><input id=q><label for=by>By</label>"
      "<select id=by><option>Name</option><option>Number</option></select>"
      "<input type=checkbox id=exact aria-label=Exact><button>Find</button>"
      "<button type=reset>Clear</button></form>";
  for (int i = 0; i < 6000; ++i)
    html += "<div>";
  html += "<button id=deep>Deep button</button>";
  for (int i = 0; i < 20; ++i)
    html += "<label for=p" + std::to_string(i) + ">Patient " + std::to_string(i) +
            "</label><input id=p" + std::to_string(i) + ">";
  for (int i = 0; i < 6000; ++i)
    html += "</div>";
  for (int i = 0; i < 400; ++i)
    html += "<p>Note " + std::to_string(i) + "</p>";
  return html + "</body>";
}

const std::map<std::string, std::string> kPages = {
    {"/deep", deep_page()},
    {"/form",
     "<!doctype html><title>Intake form</title><body><h1>Patient intake</h1>"
     "<form action='/submit' method='post'>"
     "<label for=name>Name *</label><input id=name name=name value=''>"
     "<label><input type=checkbox id=consent name=consent> Consent</label>"
     "<select id=ward name=ward><option value=a>Acute</option>"
     "<option value=c>Cardiology</option></select>"
     "<button type=submit>Send</button></form>"
     "<p><a href='/other'>Other page</a></p></body>"},
    {"/other", "<!doctype html><title>Other</title><body><button>First</button></body>"},
    {"/framed",
     "<!doctype html><title>Framed</title><body><button>Only</button>"
     "<iframe srcdoc='<button>inside</button>'></iframe></body>"},
    {"/mouse",
     std::string("<!doctype html><title>Mouse</title><body>") + std::string(kRecorder) +
         "<button id=b style='width:120px;height:40px'>Target</button>"
         "<div id=src tabindex=0 style='width:80px;height:40px;background:#ccc'>Source</div>"
         "<div id=dst tabindex=0 style='margin-top:60px;width:80px;height:40px;"
         "background:#aaa'>Drop</div>"
         "<div id=html5 draggable=true tabindex=0 style='width:80px;height:40px'>Card</div>"
         "<script>"
         "for (const id of ['b', 'src', 'dst', 'html5']) {"
         "  const el = document.getElementById(id);"
         "  for (const t of ['mouseover', 'mousedown', 'mouseup', 'click', 'dblclick',"
         "                   'dragstart', 'drop', 'dragend'])"
         "    el.addEventListener(t, e => note(id + ':' + t + (e.detail ? ':' + e.detail : '')));"
         "}"
         "document.getElementById('dst').addEventListener('dragover', e => e.preventDefault());"
         "</script></body>"},
    {"/fields",
     std::string("<!doctype html><title>Fields</title><body>") + std::string(kRecorder) +
         "<input id=plain aria-label=Plain>"
         // Refuses text inserted in one piece (as an input method commits it), takes the
         // native value setter.
         "<input id=guarded aria-label=Guarded>"
         // Refuses both; only typed keys get through.
         "<input id=stubborn aria-label=Stubborn>"
         "<textarea id=notes aria-label=Notes></textarea>"
         "<script>"
         "for (const id of ['plain', 'guarded', 'stubborn', 'notes']) {"
         "  const el = document.getElementById(id);"
         "  el.addEventListener('input', e => note(id + ':' + (e.inputType || 'script')));"
         "}"
         "for (const id of ['guarded', 'stubborn', 'notes']) {"
         "  document.getElementById(id).addEventListener('beforeinput', e => {"
         "    if (e.data && e.data.length > 1) e.preventDefault(); });"
         "}"
         "for (const id of ['stubborn', 'notes']) {"
         "  const el = document.getElementById(id);"
         "  el.addEventListener('input', e => { if (!e.isTrusted) el.value = ''; });"
         "}"
         "</script></body>"},
    // Markup whose roles, names, values and states a read without the accessibility tree works
    // out for itself.
    {"/described",
     "<!doctype html><title>Described</title><body><h1>Ward round</h1>"
     "<form><label for=bed>Bed *</label><input id=bed required>"
     "<label><input type=checkbox checked> Fasting</label>"
     "<select aria-label=Ward><option>Acute</option><option selected>Cardiology</option></select>"
     "<input type=number aria-label=Dose value=4><textarea aria-label=Notes readonly>stable"
     "</textarea><input type=range aria-label=Pain disabled><input placeholder='Find a patient'>"
     "<input type=submit value=Save><input type=radio name=side aria-label=Left checked>"
     "<input aria-invalid=true aria-label=Allergy></form>"
     "<p><a href='#a'>Chart</a> and <a>no link</a></p><ul><li>One</li><li><a href=#b>Two</a></li>"
     "</ul><table><caption>Beds</caption><tr><th>Bed</th><th>Name</th></tr>"
     "<tr><td>1</td><td>Ann</td></tr></table><img src=x.png alt='Ward map'><img src=y.png alt=''>"
     "<div role=button tabindex=0 aria-pressed=true>Bold</div>"
     "<div role=checkbox aria-checked=mixed tabindex=0>Some</div>"
     "<details><summary>More</summary><p>Hidden text</p></details>"
     "<div tabindex=0>Focusable</div><span title=tip>Titled</span>"
     "<div aria-hidden=true><button>Gone</button></div>"
     "<div style='display:none'><button>None</button></div>"
     "<div role=dialog aria-label=Help><h2>Help</h2><p>Call us</p></div>"
     "<nav aria-label=Main><a href=/a>Home</a></nav><h3 aria-label=Custom>Inner</h3>"
     "<fieldset><legend>Side</legend><label><input type=radio name=s> Right</label></fieldset>"
     "<div role=tablist><div role=tab aria-selected=true tabindex=0>Tab one</div></div>"
     "<div role=combobox aria-expanded=false tabindex=0 aria-label=Pick>First</div>"
     "<select multiple aria-label=Many><option selected>P</option><option>Q</option></select>"
     "<div id=host></div><div onclick='void 0'>Clicked <b>here</b></div>"
     "<script>document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = "
     "'<button>In shadow</button><slot></slot>';</script></body>"},
    {"/controls",
     "<!doctype html><title>Controls</title><body>"
     "<select id=ward aria-label=Ward><option value=a>Acute</option>"
     "<option value=c>Cardiology</option><option value=o>Oncology</option></select>"
     "<div id=fake role=combobox tabindex=0 aria-label=Fake>Pick</div>"
     "<input type=checkbox id=box aria-label=Box>"
     "<input type=checkbox id=locked aria-label=Locked onclick='return false'>"
     "<div id=pane aria-label=Pane tabindex=0 style='height:100px;overflow:auto'>"
     "<div style='height:1000px'>tall</div></div>"
     "<div style='height:3000px'>long page</div></body>"},
    {"/keys",
     // The listener is in place before the field exists, so a press right after the page's
     // snapshot (which may see the field while the rest of the page is still being read) is
     // heard.
     std::string("<!doctype html><title>Keys</title><body>") + std::string(kRecorder) +
         "<script>document.addEventListener('keydown', e => note((e.target.id === 'k' ? '' : "
         "'elsewhere:' + e.target.nodeName + ':') + "
         "[e.key, e.keyCode, e.ctrlKey, e.metaKey, e.altKey, e.shiftKey].join(',')));"
         // What happened to the page's focus, for the message of a press that was not heard.
         "window.trail = [];"
         "for (const t of ['focus', 'blur', 'visibilitychange', 'keyup'])"
         "  window.addEventListener(t, e => trail.push(t + ':' + (e.target.id || e.target.nodeName"
         "    || 'window') + '@' + Math.round(performance.now())), true);"
         "</script><input id=k aria-label=Keys></body>"},
    {"/busy",
     "<!doctype html><title>Busy</title><body><button>Go</button><p id=t>0</p><script>"
     "let n = 0; setInterval(() => { document.getElementById('t').textContent = ++n; }, 20);"
     "</script></body>"},
    {"/slow", "<!doctype html><title>Slow</title><body>late</body>"},
    {"/unsaved",
     "<!doctype html><title>Unsaved</title><body><input aria-label=Note>"
     "<script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
     "</script></body>"},
    {"/covered",
     std::string("<!doctype html><title>Covered</title><body>") + std::string(kRecorder) +
         "<button id=save style='margin:40px 200px'>Save</button>"
         // A styled box over a visually hidden checkbox, inside the box's label: a click on the
         // checkbox's place lands on the box, and the label passes it on.
         "<div style='margin-top:150px'><label style='position:relative;display:inline-block'>"
         "<input type=checkbox id=agree aria-label=Agree style='opacity:0;margin:0'>"
         "<span style='position:absolute;inset:0;background:#36c'></span></label></div>"
         "<div id=consent role=dialog aria-label='Cookie consent' style='position:fixed;left:0;"
         "top:0;width:100%;height:120px;background:#eee'><p>We keep your choices.</p>"
         "<button id=accept>Accept</button></div>"
         "<script>for (const id of ['save', 'accept']) document.getElementById(id)"
         ".addEventListener('click', () => note(id + ':click'));</script></body>"},
};

// A document that keeps arriving: every request gets the response headers and the first part of
// the page at once and the rest only after `hold`, the connection open all the while.
class TricklingPage {
 public:
  TricklingPage(rt::Runtime& runtime, std::string first, std::string rest,
                std::chrono::milliseconds hold) {
    auto listener = net::LoopbackListener::open(runtime.io_executor());
    if (!listener) throw std::runtime_error("trickling page: " + listener.error().display());
    listener_ = std::make_shared<net::LoopbackListener>(std::move(*listener));
    asio::co_spawn(runtime.io_executor(), serve(listener_, std::move(first), std::move(rest), hold),
                   asio::detached);
  }
  ~TricklingPage() { listener_->close(); }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(listener_->port()) + "/ward";
  }

 private:
  static asio::awaitable<void> serve(std::shared_ptr<net::LoopbackListener> listener,
                                     std::string first, std::string rest,
                                     std::chrono::milliseconds hold) {
    for (;;) {
      auto accepting = listener->accept();
      auto accepted = co_await std::move(accepting);
      if (!accepted) co_return;
      auto executor = co_await asio::this_coro::executor;
      asio::co_spawn(
          executor,
          answer(std::make_shared<net::TcpConnection>(std::move(*accepted)), first, rest, hold),
          asio::detached);
    }
  }
  static asio::awaitable<void> answer(std::shared_ptr<net::TcpConnection> connection,
                                      std::string first, std::string rest,
                                      std::chrono::milliseconds hold) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto reading = connection->read_some(4096);
      auto got = co_await std::move(reading);
      if (!got || got->empty()) co_return;
      request += *got;
    }
    auto heading = connection->write_all(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
        "no-store\r\nConnection: close\r\n\r\n" +
        first);
    if (!co_await std::move(heading)) co_return;
    auto holding = rt::sleep_real(hold);
    co_await std::move(holding);
    auto ending = connection->write_all(rest);
    (void)co_await std::move(ending);
    connection->close();
  }

  std::shared_ptr<net::LoopbackListener> listener_;
};

class PageDriverTest : public browser_page::PageDriverFixture {
 protected:
  static void SetUpTestSuite() { start(kPages, {{"/slow", 12000ms}}); }
  static void TearDownTestSuite() { stop(); }
};

TEST_F(PageDriverTest, AFormReadsAsHeaderAndLinesWithReferencesThatRestartAfterNavigation) {
  auto driver = open("/form");
  const std::string url = pages_->url("/form");
  const std::string expected = "Page: Intake form — " + url +
                               "\n"
                               "h1 \"Patient intake\"\n"
                               "[e1] textbox \"Name *\"\n"
                               "[e2] checkbox \"Consent\" unchecked\n"
                               "[e3] combobox = \"Acute\" collapsed\n"
                               "  [e4] option \"Acute\" selected\n"
                               "  [e5] option \"Cardiology\"\n"
                               "[e6] button \"Send\"\n"
                               "[e7] link \"Other page\"";
  EXPECT_EQ(page_text(driver), expected);
  EXPECT_EQ(page_text(driver), expected) << "a second read keeps every reference";
  auto second = run(driver.observe());
  ASSERT_TRUE(second);
  std::string only_page = expected;
  only_page.insert(only_page.find('\n') + 1, "There is only one page.\n");
  EXPECT_EQ(second->render_page(2, ui_snapshot::kPageBudget), only_page);

  auto moved = run(client_->navigate_page("url", pages_->url("/other"), false));
  ASSERT_TRUE(moved);
  run(driver.settle());
  EXPECT_EQ(page_text(driver),
            "Page: Other — " + pages_->url("/other") + "\n[e1] button \"First\"");
}

// The snapshot right after a navigation answers (when the document has only begun to arrive)
// waits for the document, up to its bound, and says when the page is still loading.
TEST_F(PageDriverTest, TheFirstSnapshotAfterANavigationWaitsForTheDocument) {
  const std::string head = "<!doctype html><meta charset=utf-8><title>Ward list</title>";
  // Enough text that the parser goes on at once with what has come.
  const std::string filler = "<!--" + std::string(2048, ' ') + "-->";
  const std::string start = head + "<body><h1>Ward list</h1><button>Admit</button>" + filler;
  const std::string end = "<button>Discharge</button></body>";
  struct Case {
    std::string first;
    std::chrono::milliseconds hold;
    std::string expected;  // with URL for the page's address
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  const std::vector<Case> cases = {
      {start, 1500ms,
       "Page: Ward list — URL\nh1 \"Ward list\"\n[e1] button \"Admit\"\n[e2] button "
       "\"Discharge\"",
       1000ms, 4000ms},
      {start, 9000ms,
       "Page: Ward list — URL (page still loading)\nh1 \"Ward list\"\n[e1] button \"Admit\"",
       4500ms, 7000ms},
      {head + filler, 9000ms, "Page: Ward list — URL (page still loading)\n(no elements)", 4500ms,
       7000ms},
  };
  for (const auto& c : cases) {
    TricklingPage page(*runtime_, c.first, end, c.hold);
    auto navigated = run(client_->navigate_page("url", page.url(), false));
    ASSERT_EQ(navigated.value_or(navigated.error()), "Navigated to " + page.url());
    auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
    const auto began = std::chrono::steady_clock::now();
    auto snapshot = run(driver.observe());
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    std::string expected = c.expected;
    expected.replace(expected.find("URL"), 3, page.url());
    EXPECT_EQ(snapshot->render_page(1, 12000), expected);
    EXPECT_GE(took, c.at_least) << c.expected;
    EXPECT_LT(took, c.below) << c.expected;
  }
}

TEST_F(PageDriverTest, FramesAndBlankTabsGetTheirNotes) {
  auto framed = open("/framed");
  auto snapshot = run(framed.observe());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->note, std::string(browser::kFramesNote));
  EXPECT_TRUE(snapshot->needs_screen);

  auto navigated = run(client_->navigate_page("url", "about:blank", false));
  ASSERT_TRUE(navigated);
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  auto empty = run(driver.observe());
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->note, std::string(browser::kBlankTabNote));
  EXPECT_FALSE(empty->needs_screen);
  auto shot = run(driver.screenshot());
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error().message(), "the tab is blank");
}

TEST_F(PageDriverTest, MouseActionsCauseTheEventsOfAUsersMouse) {
  auto driver = open("/mouse");
  const std::string button = ref_of(driver, "button", "Target");
  const std::string source = ref_of(driver, "clickable", "Source");
  const std::string drop = ref_of(driver, "clickable", "Drop");
  const std::string card = ref_of(driver, "clickable", "Card");
  struct Case {
    Json action;
    std::vector<std::string> events;
    std::size_t ordered = SIZE_MAX;  // events from this position on are compared in any order
  };
  const std::vector<Case> cases = {
      {{{"action", "click"}, {"ref", button}}, {"b:mousedown:1", "b:mouseup:1", "b:click:1"}},
      {{{"action", "double_click"}, {"ref", button}},
       {"b:mousedown:1", "b:mouseup:1", "b:click:1", "b:mousedown:2", "b:mouseup:2", "b:click:2",
        "b:dblclick:2"}},
      {{{"action", "hover"}, {"ref", source}}, {"src:mouseover"}},
      {{{"action", "drag"}, {"ref", source}, {"to", drop}}, {"src:mousedown:1", "dst:mouseup:1"}},
      // An HTML5 draggable element: the page's own drag and drop runs to the drop on the target
      // (plain mouse events alone would start the drag and cancel it at once, with no drop).
      // The release after the drop (which resets the browser's button state) reaches the
      // target too; the drag's end and that release may arrive in either order.
      {{{"action", "drag"}, {"ref", card}, {"to", drop}},
       {"html5:mousedown:1", "html5:dragstart", "dst:drop", "dst:mouseup", "html5:dragend"},
       3},
  };
  for (const auto& c : cases) {
    forget_seen();
    auto done = act(driver, c.action);
    ASSERT_TRUE(done) << c.action.dump() << ": " << done.error().display();
    EXPECT_EQ(*done, "");
    // Chrome may report the pointer entering an element again after a press changed its
    // style; only a hover is judged by its mouseover.
    std::vector<std::string> events = seen();
    if (c.action["action"] != "hover")
      std::erase_if(events, [](const std::string& e) { return e.ends_with(":mouseover"); });
    if (c.ordered < events.size()) std::sort(events.begin() + c.ordered, events.end());
    EXPECT_EQ(events, c.events) << c.action.dump();
  }
}

// A link of Python's own documentation that wraps onto two lines in a narrow window, whose box's
// centre lies between the lines, on no part of it: the click is followed all the same.
TEST_F(PageDriverTest, AWrappedLinkOfARealPageIsFollowed) {
  const std::string index = "file:///usr/share/doc/python3/html/library/index.html";
  ASSERT_TRUE(std::filesystem::exists(index.substr(7)))
      << "scripts/install-deps installs python3-doc";
  const std::string tab = *client_->selected_tab();
  Json narrow = {{"width", 360}, {"height", 640}, {"deviceScaleFactor", 1}, {"mobile", false}};
  ASSERT_TRUE(run(client_->page_call(tab, "Emulation.setDeviceMetricsOverride", narrow)));
  struct Narrowed {
    std::string tab;
    ~Narrowed() {
      (void)run(client_->page_call(tab, "Emulation.clearDeviceMetricsOverride", Json::object()));
    }
  } restore{tab};
  auto driver = open_url(index);
  // What the search below depends on, for the message when it finds nothing.
  const auto layout = [] {
    return evaluate(
               "JSON.stringify({url: location.href, state: document.readyState, width: innerWidth,"
               " links: document.querySelectorAll('a[href]').length, wrapped: [...document"
               ".querySelectorAll('a[href]')].filter(a => a.getClientRects().length > 1).length})")
        .dump();
  };
  // The narrow width reaches a new document's layout with the browser's next update of the view,
  // and the page's style and fonts may still be arriving: the search runs on the final layout.
  ASSERT_TRUE(test::wait_until([&] { return evaluate("innerWidth") == 360; })) << layout();
  // The first link to another page of the documentation that shows on two lines and whose box's
  // centre is not on the link itself, marked for the test.
  Json found;
  const bool searched = test::wait_until([&] {
    found = evaluate(
        "(() => { const on = (a, x, y) => { const hit = document.elementFromPoint(x, y);"
        "  return !!hit && (hit === a || a.contains(hit)); };"
        "if (document.readyState !== 'complete') return null;"
        "for (const a of document.querySelectorAll('a[href]')) {"
        "  if (a.protocol !== 'file:' || a.hash) continue;"
        "  const lines = [...a.getClientRects()];"
        "  if (lines.length < 2 || lines[lines.length - 1].top < lines[0].bottom) continue;"
        "  a.scrollIntoView({block: 'center'});"
        "  const first = a.getClientRects()[0];"
        "  if (!on(a, first.left + first.width / 2, first.top + first.height / 2)) continue;"
        "  const b = a.getBoundingClientRect();"
        "  if (on(a, b.left + b.width / 2, b.top + b.height / 2)) continue;"
        "  a.setAttribute('data-wrapped', '');"
        "  return a.href; }"
        "return null; })()");
    return found.is_string();
  });
  ASSERT_TRUE(searched) << "no wrapped link on " << index << ": " << layout();
  const std::string href = found.get<std::string>();
  auto snapshot = run(driver.observe());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  // The reference of the marked link: the line whose element is the marked one.
  const Json marked = evaluate(
      "(() => { const a = document.querySelector('[data-wrapped]');"
      "  return a.textContent.replace(/\\s+/g, ' ').trim(); })()");
  std::string ref;
  for (const auto& node : snapshot->nodes)
    if (node.role == "link" && node.ref && node.name == marked) ref = *node.ref;
  ASSERT_FALSE(ref.empty()) << "no link " << marked << " in the read " << snapshot->header;
  auto done = act(driver, {{"action", "click"}, {"ref", ref}});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(*done, "");
  EXPECT_TRUE(test::wait_until([&] { return evaluate("location.href") == href; }))
      << "clicked " << marked << " and stayed on " << evaluate("location.href").dump();
}

// The read from the markup of a page shows what the read of its accessibility tree shows: a real
// page, and one of the many kinds of markup it works out.
TEST_F(PageDriverTest, AMarkupReadOfAPageShowsWhatItsAccessibilityTreeShows) {
  const std::string python = "/usr/share/doc/python3/html/library/keyword.html";
  ASSERT_TRUE(std::filesystem::exists(python)) << "scripts/install-deps installs python3-doc";
  for (const std::string& url : {"file://" + python, pages_->url("/described")}) {
    auto driver = open_url(url);
    auto whole = run(driver.observe());
    ASSERT_TRUE(whole) << whole.error().display();
    driver.set_large_page_elements(0);
    auto part = run(driver.observe());
    ASSERT_TRUE(part) << part.error().display();
    ASSERT_TRUE(part->header.starts_with(whole->header + " (partial read of a large page: "))
        << part->header;
    // The pages' own lines, without the header and the page counter.
    auto first_page = [](const ui_snapshot::Snapshot& snapshot) {
      std::string page = snapshot.render_page(1, ui_snapshot::kPageBudget);
      page = page.substr(page.find('\n') + 1);
      if (page.starts_with("[page ")) page = page.substr(page.find('\n') + 1);
      return page;
    };
    EXPECT_EQ(first_page(*part), first_page(*whole)) << url;
  }
}

// A partial read gives the view's controls and text first: the thousands of empty containers
// above them give no line and do not spend the read's budget.
TEST_F(PageDriverTest, APartialReadGivesTheViewsControlsPastEmptyContainers) {
  auto driver = open("/deep");
  ASSERT_EQ(evaluate("document.getElementsByTagName('*').length"), 6455);
  // An independent read of the view: the deep button and the first field are in it.
  ASSERT_EQ(evaluate("(() => { const r = document.getElementById('deep').getBoundingClientRect();"
                     " return r.bottom > 0 && r.top < innerHeight; })()"),
            true);
  driver.set_large_page_elements(0);
  auto part = run(driver.observe());
  ASSERT_TRUE(part) << part.error().display();
  const std::string page = part->render_page(1, ui_snapshot::kPageBudget);
  // The form's last control, then the view's, each on screen with its reference.
  std::vector<std::string> shown;
  std::string deep;
  for (const auto& node : part->nodes) {
    if (!node.ref || !node.on_screen) continue;
    if (node.name == "Clear" || node.name == "Deep button" || node.name.starts_with("Patient "))
      shown.push_back(node.role + " " + node.name);
    if (node.name == "Deep button") deep = *node.ref;
  }
  std::vector<std::string> expected = {"button Clear", "button Deep button"};
  for (int i = 0; i < 20; ++i)
    expected.push_back("textbox Patient " + std::to_string(i));
  EXPECT_EQ(shown, expected) << page.substr(0, 2000);
  EXPECT_THAT(page, ::testing::HasSubstr("] button \"Deep button\"\n")) << page.substr(0, 2000);
  // The deep button's reference names its element.
  auto focused = act(driver, {{"action", "focus"}, {"ref", deep}});
  ASSERT_TRUE(focused) << focused.error().display();
  EXPECT_EQ(evaluate("document.activeElement.id"), "deep");
}

// A real page of several thousand elements (Python's logging reference) is still read whole, to
// its last link.
TEST_F(PageDriverTest, ARealDocumentationPageOfSeveralThousandElementsIsReadWhole) {
  const std::string url = "file:///usr/share/doc/python3/html/library/logging.html";
  ASSERT_TRUE(std::filesystem::exists(url.substr(7)))
      << "scripts/install-deps installs python3-doc";
  auto driver = open_url(url);
  const Json elements = evaluate("document.getElementsByTagName('*').length");
  ASSERT_GT(elements.get<long long>(), 3000);
  ASSERT_LE(elements.get<long long>(), browser::kLargePageElements);
  auto snapshot = run(driver.observe());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  const std::string title = evaluate("document.title").get<std::string>();
  EXPECT_EQ(snapshot->header, "Page: " + ui_snapshot::clean_text(title, 120) + " — " + url);
  const std::string last =
      evaluate(
          "(() => { const links = [...document.querySelectorAll('a[href]')].filter(a => "
          "a.textContent.trim() && a.getClientRects().length); return links[links.length - "
          "1].textContent.replace(/\\s+/g, ' ').trim(); })()")
          .get<std::string>();
  EXPECT_TRUE(std::ranges::any_of(snapshot->nodes,
                                  [&](const ui_snapshot::UiNode& node) {
                                    return node.role == "link" && node.name == last && node.ref;
                                  }))
      << "no link " << last;
}

TEST_F(PageDriverTest, InputThatAnOverlayWouldTakeFailsNamingTheOverlay) {
  auto driver = open("/covered");
  const std::string save = ref_of(driver, "button", "Save");
  const std::string accept = ref_of(driver, "button", "Accept");
  const std::string agree = ref_of(driver, "checkbox", "Agree");
  struct Case {
    Json action;
    std::string outcome;  // the detail, or "failed: " and the error
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {{{"action", "click"}, {"ref", save}},
       "failed: another element would receive the click: dialog \"Cookie consent\"",
       {}},
      {{{"action", "hover"}, {"ref", save}},
       "failed: another element would receive the pointer: dialog \"Cookie consent\"",
       {}},
      {{{"action", "click"}, {"ref", accept}}, "", {"accept:click"}},
      {{{"action", "check"}, {"ref", agree}}, "", {}},
  };
  for (const auto& c : cases) {
    forget_seen();
    auto done = act(driver, c.action);
    EXPECT_EQ(done ? *done : "failed: " + done.error().message(), c.outcome) << c.action.dump();
    EXPECT_EQ(seen(), c.events) << c.action.dump();
  }
  EXPECT_EQ(evaluate("document.getElementById('agree').checked"), true);
}

// Closing a tab closes it as a user would: a page that asks to confirm leaving stays open and
// is reported, and closes once its dialog is accepted.
TEST_F(PageDriverTest, CloseTabRunsThePagesLeaveHandlersAndReportsAPageThatStaysOpen) {
  const std::string home = *client_->selected_tab();
  auto index_of = [&](const std::string& target) -> std::optional<std::size_t> {
    (void)run(client_->refresh_pages());
    const auto& pages = client_->pages();
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (pages[i].target_id == target) return i;
    return std::nullopt;
  };
  ASSERT_TRUE(run(client_->open_agent_window(pages_->url("/unsaved"))));
  const std::string unsaved = *client_->selected_tab();
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  run(driver.settle());
  // A page asks before it is left only after the user has used it.
  ASSERT_TRUE(act(driver, {{"action", "click"}, {"ref", ref_of(driver, "textbox", "Note")}}));
  const auto at = index_of(unsaved);
  ASSERT_TRUE(at);
  auto kept =
      run(browser::execute_browser_tool(*client_, "browser_navigate", {{"close_tab", *at}}));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "page " + std::to_string(*at) +
                              " did not close: it asks to confirm leaving and stays open behind "
                              "its \"Leave site?\" dialog; switch to it and answer with dialog "
                              "\"accept\" to close it, or \"dismiss\" to keep it");
  EXPECT_EQ(index_of(unsaved), at) << "the tab is still open";
  EXPECT_EQ(
      run(browser::execute_browser_tool(*client_, "browser_navigate", {{"dialog", "accept"}})),
      "Successfully accepted dialog");
  EXPECT_TRUE(test::wait_until([&] { return !index_of(unsaved); })) << "accepted, it closes";

  // A page without such a handler simply closes.
  ASSERT_TRUE(run(client_->open_agent_window(pages_->url("/other"))));
  const std::string other = *client_->selected_tab();
  const auto other_at = index_of(other);
  ASSERT_TRUE(other_at);
  EXPECT_EQ(
      run(browser::execute_browser_tool(*client_, "browser_navigate", {{"close_tab", *other_at}})),
      "Closed page " + std::to_string(*other_at));
  EXPECT_FALSE(index_of(other));

  const auto home_at = index_of(home);
  ASSERT_TRUE(home_at);
  ASSERT_TRUE(run(client_->select_page(*home_at)));
}

TEST_F(PageDriverTest, FillTakesTheFirstStageThatSticks) {
  auto driver = open("/fields");
  struct Case {
    std::string field;
    std::string value;
    std::string detail;
    std::vector<std::string> events;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Plain", "Jane", "", {"plain:insertText"}, "Jane"},
      {"Plain", "", "", {"plain:script"}, ""},
      {"Guarded", "Jane", "", {"guarded:script"}, "Jane"},
      {"Stubborn",
       "Jo",
       "typed",
       {"stubborn:script", "stubborn:insertText", "stubborn:insertText"},
       "Jo"},
      {"Notes",
       "a\nb",
       "typed",
       {"notes:script", "notes:insertText", "notes:insertLineBreak", "notes:insertText"},
       "a\nb"},
  };
  for (const auto& c : cases) {
    const std::string ref = ref_of(driver, "textbox", c.field);
    forget_seen();
    auto done = act(driver, {{"action", "fill"}, {"ref", ref}, {"value", c.value}});
    ASSERT_TRUE(done) << c.field << ": " << done.error().display();
    EXPECT_EQ(*done, c.detail) << c.field;
    EXPECT_EQ(seen(), c.events) << c.field;
    const std::string id = c.field == "Plain"      ? "plain"
                           : c.field == "Guarded"  ? "guarded"
                           : c.field == "Stubborn" ? "stubborn"
                                                   : "notes";
    EXPECT_EQ(evaluate("document.getElementById('" + id + "').value"), c.shown) << c.field;
  }
}

TEST_F(PageDriverTest, SelectCheckAndScrollGiveTheirDetailsAndErrors) {
  auto driver = open("/controls");
  const std::string ward = ref_of(driver, "combobox", "Ward");
  const std::string fake = ref_of(driver, "combobox", "Fake");
  const std::string box = ref_of(driver, "checkbox", "Box");
  const std::string locked = ref_of(driver, "checkbox", "Locked");
  const std::string pane = ref_of(driver, "clickable", "Pane");
  struct Case {
    Json action;
    std::string outcome;  // the detail, or "failed: " and the error
  };
  const std::vector<Case> cases = {
      {{{"action", "select"}, {"ref", ward}, {"value", " cardiology "}}, ""},
      {{{"action", "select"}, {"ref", ward}, {"value", "onc"}}, "selected \"Oncology\""},
      {{{"action", "select"}, {"ref", ward}, {"value", "Zebra \"Z\""}},
       "failed: no option \"Zebra \\\"Z\\\"\"; options: Acute | Cardiology | Oncology"},
      {{{"action", "select"}, {"ref", fake}, {"value", "x"}},
       "failed: not a native select; click it, then click the option"},
      {{{"action", "check"}, {"ref", box}}, ""},
      {{{"action", "check"}, {"ref", box}}, "already checked"},
      {{{"action", "uncheck"}, {"ref", box}}, ""},
      {{{"action", "check"}, {"ref", locked}}, "failed: the control did not change"},
      {{{"action", "scroll"}, {"ref", pane}, {"direction", "down"}, {"pages", 2}}, ""},
      {{{"action", "scroll"}, {"direction", "down"}, {"pages", 2}}, ""},
      {{{"action", "scroll"}, {"direction", "down"}, {"pages", 100}}, ""},
      {{{"action", "scroll"}, {"direction", "down"}}, "already at the end"},
      {{{"action", "menu"}, {"path", "File"}},
       "failed: menu is for native app menu bars; in web pages click the menu, then the item"},
      {{{"action", "click"}, {"ref", "e99"}},
       "failed: unknown ref e99; take a fresh ui_snapshot and use a ref from it"},
  };
  for (const auto& c : cases) {
    auto done = act(driver, c.action);
    EXPECT_EQ(done ? *done : "failed: " + done.error().message(), c.outcome) << c.action.dump();
  }
  EXPECT_EQ(evaluate("document.getElementById('ward').value"), "o");
  // Two pages of a 100-pixel pane move it 1.6 heights: 160 pixels.
  EXPECT_EQ(evaluate("document.getElementById('pane').scrollTop"), 160);
}

TEST_F(PageDriverTest, ChordsGiveTheKeyboardEventsOfLinuxShortcuts) {
  auto driver = open("/keys");
  const std::string field = ref_of(driver, "textbox", "Keys");
  // key, keyCode, ctrl, meta, alt, shift: "cmd" is Control on Linux, "meta" stays Meta.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ctrl+a", "a,65,true,false,false,false"},      {"cmd+a", "a,65,true,false,false,false"},
      {"meta+a", "a,65,false,true,false,false"},      {"shift+a", "a,65,false,false,false,true"},
      {"Return", "Enter,13,false,false,false,false"}, {"alt+Tab", "Tab,9,false,false,true,false"},
      {"Space", " ,32,false,false,false,false"},
  };
  for (const auto& [chord, fields] : cases) {
    forget_seen();
    auto done = act(driver, {{"action", "press"}, {"ref", field}, {"key", chord}});
    ASSERT_TRUE(done) << chord << ": " << done.error().display();
    EXPECT_EQ(seen(), std::vector<std::string>{fields})
        << chord << "; the page's focus: " << evaluate("window.trail.join(' ')").dump() << " at "
        << evaluate("Math.round(performance.now())").dump();
  }
}

TEST_F(PageDriverTest, NavigationAnswersWithItsTexts) {
  auto driver = open("/form");
  const std::string other = pages_->url("/other");
  EXPECT_EQ(
      run(browser::execute_browser_tool(*client_, "browser_navigate", {{"go_to_url", other}})),
      "Navigated to " + other);
  run(driver.settle());
  EXPECT_EQ(run(client_->navigate_page("back", std::nullopt, false)),
            "Successfully navigated back");
  EXPECT_EQ(run(client_->navigate_page("forward", std::nullopt, false)),
            "Successfully navigated forward");
  EXPECT_EQ(run(client_->navigate_page("reload", std::nullopt, true)),
            "Successfully reloaded page");
  // A loopback port that nobody listens on any more.
  auto listener = net::LoopbackListener::open(runtime_->io_executor());
  ASSERT_TRUE(listener);
  const std::string closed = "http://127.0.0.1:" + std::to_string(listener->port()) + "/";
  listener->close();
  auto refused = run(client_->navigate_page("url", closed, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Navigation failed: net::ERR_CONNECTION_REFUSED");
  const std::string slow = pages_->url("/slow");
  EXPECT_EQ(run(client_->navigate_page("url", slow, false)),
            "Navigating to " + slow + " (page still loading, use ui_snapshot to check)");
  EXPECT_EQ(run(client_->wait_for("late", 10s)), "Element with text \"late\" found");
}

TEST_F(PageDriverTest, WaitForFindsTextsWithQuotesAndLineBreaks) {
  auto driver = open("/form");
  run(driver.settle());
  evaluate(R"(document.body.append(Object.assign(document.createElement('pre'),
      {textContent: 'say "hi" \\ there\nnext line'})))");
  for (const std::string text : {"say \"hi\" \\ there", "there\nnext"}) {
    EXPECT_EQ(run(client_->wait_for(text, 3s)), "Element with text \"" + text + "\" found");
  }
}

TEST_F(PageDriverTest, ScreenshotOfTheMinimisedWindowIsAJpegAtMost1280Wide) {
  auto driver = open("/form");
  ASSERT_TRUE(run(driver.observe()));
  auto shot = run(driver.screenshot());
  ASSERT_TRUE(shot) << shot.error().display();
  auto bytes = core::base64_decode(*shot);
  ASSERT_TRUE(bytes);
  auto header = core::Image::probe(*bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, core::ImageFormat::jpeg);
  EXPECT_GT(header->width, 0);
  EXPECT_LE(header->width, 1280);
}

TEST_F(PageDriverTest, SettlingOnAPageThatKeepsChangingEndsAtTheCap) {
  auto driver = open("/busy");
  const auto began = std::chrono::steady_clock::now();
  run(driver.settle());
  const auto took = std::chrono::steady_clock::now() - began;
  // The settle script gives up waiting for quiet after 1.5 s; three attempts of at most 2 s and
  // their pauses bound the whole wait.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 6750ms);
}

}  // namespace
