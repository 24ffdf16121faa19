// The page driver and the browser tool against a scripted DevTools peer: the exact commands and
// input events they send, and their texts for answers a real browser gives rarely or slowly.
#include "browser/chrome_driver.h"

#include <fmt/format.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/browser_client.h"
#include "browser/navigate_tool.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "support/devtools_peer.h"
#include "support/fake_clock.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::Json;

// Two tabs; element 42's border box is the square (10,20)-(30,40); the checked script answers
// from `checked_answers`; everything else is a plain success.
class ScriptedPage {
 public:
  // Branches are tried from top to bottom and the first match answers, so a special case has to
  // stand before the general one for the same method, as with Target.getTargetInfo and the several
  // kinds of Runtime.evaluate. A method with no branch gets the empty success at the end. The
  // fixture calls this on its own page_, so a field that a test changes shows up in the next
  // answer.
  test::PeerAnswer operator()(const Json& command) {
    const std::string method = command.value("method", "");
    const Json params = command.value("params", Json::object());
    if (method == "Target.attachToBrowserTarget")
      return {{test::reply_to(command, {{"sessionId", "B"}})}};
    if (method == "Target.getTargets") {
      std::lock_guard lock(mutex);
      Json infos = Json::array();
      // The order here gives the page indexes the tool tests use: T1 is page 0, T2 is page 1 and
      // T3 is page 2. A closed tab drops out and the later ones move up.
      for (const char* id : {"T1", "T2", "T3"})
        if (!closed.contains(id))
          infos.push_back({{"targetId", id}, {"type", "page"}, {"url", "http://x/"}});
      return {{test::reply_to(command, {{"targetInfos", infos}})}};
    }
    // The session id carries the target id, "S-T2" for T2, which is how Page.close below learns
    // its tab from the session alone.
    if (method == "Target.attachToTarget")
      return {{test::reply_to(command, {{"sessionId", "S-" + params.value("targetId", "")}})}};
    if (method == "Page.close") {
      std::lock_guard lock(mutex);
      const std::string session = command.value("sessionId", "");
      // The close is accepted, but the dialog event follows and `closed` stays as it was, so the
      // tab is still listed and still answers Target.getTargetInfo.
      if (leave_handler)
        return {{test::reply_to(command),
                 test::event("Page.javascriptDialogOpening",
                             {{"type", "beforeunload"}, {"message", ""}}, session)}};
      // Needs a session of at least two characters, since substr throws when it starts past the
      // end. From here on the tab is gone from Target.getTargets and unknown to
      // Target.getTargetInfo.
      closed.insert(session.substr(2));  // "S-T2" closes T2
      return {{test::reply_to(command)}};
    }
    // The lambda runs only when the method matches, and its lock ends with it, so the mutex is not
    // held while the reply is built. This branch has to precede the plain one for the same method,
    // or a closed tab would still look alive.
    if (method == "Target.getTargetInfo" && [&] {
          std::lock_guard lock(mutex);
          return closed.contains(params.value("targetId", ""));
        }())
      return {{test::error_to(command, -32602, "No target with given id found")}};
    if (method == "Target.getTargetInfo")
      return {{test::reply_to(command, {{"targetInfo", {{"url", "http://x/"}}}})}};
    // Any node resolves to the same object id, so the script answers below cannot depend on the
    // element. Tests tell elements apart by the backendNodeId in the command instead.
    if (method == "DOM.resolveNode")
      return {{test::reply_to(command, {{"object", {{"objectId", "obj"}}}})}};
    if (method == "DOM.getContentQuads") {
      std::lock_guard lock(mutex);
      // Remembered for the hit test that follows, which by default finds the element last
      // measured. In a drag from 42 to 43 this is 42 for the first hit test and 43 for the second,
      // so both ends pass.
      aimed_at = params.value("backendNodeId", 0);
      // The four corners in turn, as x,y pairs: (10,20), (30,20), (30,40), (10,40), with the
      // centre at (20,30). The box is the same for whichever element is asked about, so both ends
      // of a drag land on one point.
      return {{test::reply_to(command, {{"quads", {{10, 20, 30, 20, 30, 40, 10, 40}}}})}};
    }
    // The pageY of 300 is what separates viewport from document positions: the centre at y 30 in
    // the viewport is y 330 in the document.
    if (method == "Page.getLayoutMetrics")
      return {{test::reply_to(
          command,
          {{"cssLayoutViewport",
            {{"clientWidth", 800}, {"clientHeight", 600}, {"pageX", 0}, {"pageY", 300}}}})}};
    if (method == "DOM.getNodeForLocation") {
      std::lock_guard lock(mutex);
      // `hit` overrides the remembered element; setting it to 99 puts the nameless box of the next
      // branch on top of everything.
      return {{test::reply_to(command, {{"backendNodeId", hit ? *hit : aimed_at}})}};
    }
    if (method == "Accessibility.getPartialAXTree" && params.contains("backendNodeId")) {
      // What lies over everything: a nameless box inside a named dialog.
      Json nodes = Json::array(
          {{{"nodeId", "9"},
            {"role", {{"value", "generic"}}},
            {"backendDOMNodeId", 99},
            {"parentId", "8"}},
           {{"nodeId", "8"},
            {"role", {{"value", "dialog"}}},
            {"name", {{"value", "Cookie consent"}}},
            {"backendDOMNodeId", 98},
            {"parentId", "1"}},
           {{"nodeId", "1"}, {"role", {{"value", "RootWebArea"}}}, {"name", {{"value", "T"}}}}});
      return {{test::reply_to(command, {{"nodes", nodes}})}};
    }
    // An unreachable address is a successful reply that carries errorText, not a protocol error,
    // so the client has to look inside the result to notice the failure.
    if (method == "Page.navigate") {
      if (params.value("url", "") == "http://unreachable/")
        return {{test::reply_to(command,
                                {{"frameId", "F"}, {"errorText", "net::ERR_NAME_NOT_RESOLVED"}})}};
      return {{test::reply_to(command, {{"frameId", "F"}, {"loaderId", "L"}})}};
    }
    if (method == "Runtime.callFunctionOn") {
      const std::string function = params.value("functionDeclaration", "");
      // Takes one answer per call, front first, and gives null once the list is empty. A check
      // action asks before and after its click, so a case lists its answers in that order.
      if (function == browser::ui::script::kChecked) {
        std::lock_guard lock(mutex);
        Json answer = checked_answers.empty() ? Json() : checked_answers.front();
        if (!checked_answers.empty()) checked_answers.erase(checked_answers.begin());
        return {{test::reply_to(command, {{"result", {{"value", answer}}}})}};
      }
      // Consulted when the hit test finds some other node: true means that input landing there
      // still reaches the wanted element.
      if (function == browser::ui::script::kReceives)
        return {{test::reply_to(command, {{"result", {{"value", receives.load()}}}})}};
      // Gives `shown` whatever was inserted before, so a fill reads back correctly only when its
      // value is the same text, "Jane".
      if (function == browser::ui::script::kReadValue)
        return {{test::reply_to(command, {{"result", {{"type", "string"}, {"value", shown}}}})}};
      return {{test::reply_to(command, {{"result", {{"type", "undefined"}}}})}};
    }
    // Has to come before the last Runtime.evaluate branch, which would otherwise answer the load
    // probe with the page facts.
    if (method == "Runtime.evaluate" &&
        params.value("expression", "") == browser::kLoadProbeExpression) {
      std::lock_guard lock(mutex);
      std::string state = "complete 10";
      if (!load_states.empty()) {
        state = load_states.front();
        // The last state is kept, so it repeats for as long as the client looks. With "loading 3",
        // "loading 8", "complete 40" the first three looks get one each and later looks get
        // "complete 40" again.
        if (load_states.size() > 1) load_states.erase(load_states.begin());
      }
      return {{test::reply_to(command, {{"result", {{"type", "string"}, {"value", state}}}})}};
    }
    // A large page's read from its markup: the view's list item holding a link and, for a
    // search, its one candidate far below; each element is named by its place in the reply.
    if (method == "Runtime.evaluate" &&
        params.value("expression", "") == browser::ui::kDocumentBodyExpression)
      return {{test::reply_to(command, {{"result", {{"objectId", "body"}}}})}};
    // Decides from the expression's text which read is asked for, and passes the choice on as the
    // object id: a markup read containing ", null, 120, " is the view's, one without it is a
    // search's. Runtime.getProperties below goes by that id.
    if (method == "Runtime.evaluate" && params.value("objectGroup", "") != "") {
      const std::string expression = params.value("expression", "");
      const bool read = expression.starts_with("(" + browser::kMarkupRead + ")");
      const bool search = expression.find(", null, 120, ") == std::string::npos;
      return {{test::reply_to(command, {{"result",
                                         {{"objectId", !read    ? "other"
                                                       : search ? "search"
                                                                : "view"}}}})}};
    }
    // Lays the result out like an array's properties: index 0 is the document, index 1 the facts
    // as JSON text, and the elements start at index 2. A node whose "element" is n is therefore
    // the object at index n + 2; the link has element 1, so it is index 3, "link".
    if (method == "Runtime.getProperties") {
      auto item = [](std::size_t i, Json value) {
        return Json{{"name", std::to_string(i)}, {"value", std::move(value)}};
      };
      const std::string object = params.value("objectId", "");
      // The total and taken counts come back in the snapshot's header as "3 of its 20000
      // elements". The nodes have the shape of accessibility nodes, with "element" and "box"
      // added.
      Json facts = {{"total", 20000},
                    {"taken", 3},
                    {"more", true},
                    {"nodes",
                     {{{"nodeId", "m0"},
                       {"role", {{"value", "listitem"}}},
                       {"childIds", {"m1"}},
                       {"element", 0},
                       {"box", {0, 300, 100, 20}}},
                      {{"nodeId", "m1"},
                       {"role", {{"value", "link"}}},
                       {"name", {{"value", "Ward A"}}},
                       {"parentId", "m0"},
                       {"element", 1},
                       {"box", {0, 320, 100, 20}}}}}};
      // The entries are not in index order, since index 1 is added last, so a reader has to go by
      // their names and not by their place in the list.
      Json items = {item(0, {{"objectId", "doc"}}), item(2, {{"objectId", "row"}}),
                    item(3, {{"objectId", "link"}})};
      if (object == "search") {
        // The candidate has element 2, so it is the object at index 4, "far", which
        // DOM.describeNode maps to backend node 190. The large page test expects e4 to lead there.
        facts["nodes"].push_back({{"nodeId", "m2"},
                                  {"role", {{"value", "textbox"}}},
                                  {"name", {{"value", "Bed far below"}}},
                                  {"element", 2},
                                  {"box", {0, 90000, 100, 20}}});
        // Scanned equals the total and complete is true, which the header words as the search
        // having looked through all 20000 elements.
        facts["scanned"] = 20000;
        facts["complete"] = true;
        items.push_back(item(4, {{"objectId", "far"}}));
      }
      items.push_back(item(1, {{"type", "string"}, {"value", facts.dump()}}));
      items.push_back({{"name", "length"}, {"value", {{"type", "number"}, {"value", 5}}}});
      return {{test::reply_to(command, {{"result", items}})}};
    }
    // Turns the object ids of the markup read into backend node ids. The document is 7, the same
    // node as the root of the full accessibility tree, so both ways of reading give the key
    // "cdp:T1:7". An unlisted id is answered with an error.
    if (method == "DOM.describeNode") {
      const std::map<std::string, int> ids = {
          {"doc", 7}, {"body", 8}, {"row", 110}, {"link", 111}, {"far", 190}};
      auto id = ids.find(params.value("objectId", ""));
      if (id == ids.end()) return {{test::error_to(command, -32000, "No node with given id")}};
      return {{test::reply_to(command, {{"node", {{"backendNodeId", id->second}}}})}};
    }
    // Catches the evaluations not matched above and takes them as the request for the page facts,
    // so a new kind of Runtime.evaluate needs its branch before this one.
    if (method == "Runtime.evaluate") {
      if (facts_fail)
        return {{test::error_to(command, -32000, "Execution context was destroyed.")}};
      return {{test::reply_to(command, {{"result", {{"type", "string"}, {"value", facts}}}})}};
    }
    if (method == "Accessibility.getFullAXTree") {
      // A root with nothing under it is enough for a small page: the tests that read one look at
      // its header, key and note, not at its elements.
      Json nodes = Json::array(
          {{{"nodeId", "1"}, {"role", {{"value", "RootWebArea"}}}, {"backendDOMNodeId", 7}}});
      return {{test::reply_to(command, {{"nodes", nodes}})}};
    }
    return {{test::reply_to(command)}};
  }

  // Guards aimed_at, hit, checked_answers, closed and load_states, which the tests and the handler
  // both touch. The atomics are set without it. `shown` and `facts` are read without it, so they
  // must not change while the client is running.
  std::mutex mutex;
  std::int64_t aimed_at = 0;          // the element of the last content-quads request
  std::optional<std::int64_t> hit;    // what the hit test finds; the aimed-at element when none
  std::atomic<bool> receives{false};  // whether the element takes input at the hit node
  // Used up from the front by the checked script; null is answered when none is left.
  std::vector<Json> checked_answers;
  std::set<std::string> closed;            // tabs closed by Page.close
  std::atomic<bool> leave_handler{false};  // Page.close opens a "Leave site?" dialog instead
  // The document's ready state and element count, one per look; the last one stays.
  std::vector<std::string> load_states;
  std::string shown = "Jane";
  // Makes the facts request fail with an error, as when a page is replaced while it is being read.
  std::atomic<bool> facts_fail{false};
  std::string facts =
      R"({"title":"T","url":"http://x/","width":1440,"height":900,"x":0,"y":300,"dpr":2})";
};

// Runs a real BrowserClient against ScriptedPage over a pipe, with a fake clock. Tests act through
// the client or a driver on it, then compare the commands that script_ recorded. SetUp leaves tab
// T1 selected and two references assigned: e1 for node 42 and e2 for node 43.
class PageDriverUnitTest : public ::testing::Test {
 protected:
  // The lambda reaches page_ through `this`, not through a copy: the page's mutex makes it
  // uncopyable, and tests have to be able to change it while the peer is answering.
  PageDriverUnitTest() : script_([this](const Json& c) { return page_(c); }), peer_(script_) {
    core::set_log_sink([](core::LogStream, const std::string&) {});
    auto connection = devtools::Connection::start(
        runtime_.io_executor(), peer_.take_client_transport(runtime_.io_executor()));
    browser::ClientOptions options;
    options.clock = &clock_;
    // Whether this worked is asserted in SetUp, because GoogleTest's fatal assertions cannot be
    // used in a constructor.
    client_ = rt::block_on(runtime_, browser::BrowserClient::open_on(connection, false, options));
  }
  ~PageDriverUnitTest() override { core::set_log_sink({}); }

  // Every step is fatal, as the tests use client_ and the references without checking them again.
  void SetUp() override {
    ASSERT_TRUE(client_);
    ASSERT_TRUE(run(client_->select_page(0)));
    // The key is the one a snapshot of T1 gets, from its tab and its document node 7. The
    // references therefore carry over into later reads, and the first new element is e3.
    client_->refs().begin("cdp:T1:7");
    ASSERT_EQ(client_->refs().assign(42), "e1");
    ASSERT_EQ(client_->refs().assign(43), "e2");
  }

  // Waits for the coroutine on the test's thread and returns its result. Don't call it with
  // page_.mutex held: the peer needs that mutex to answer.
  template <class T>
  T run(asio::awaitable<T> task) {
    return rt::block_on(runtime_, std::move(task));
  }

  // The commands sent since `from`, without their ids and sessions, for the listed methods.
  std::vector<Json> sent_since(std::size_t from, std::set<std::string> methods) {
    std::vector<Json> out;
    // A copy of the list, so commands that arrive meanwhile don't disturb the loop. A `from` at or
    // past the end gives an empty result.
    auto all = script_.commands();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!methods.contains(all[i].value("method", ""))) continue;
      // The list is not const, so a command sent without params gets null here instead of failing.
      out.push_back({{"method", all[i]["method"]}, {"params", all[i]["params"]}});
    }
    return out;
  }
  // The number of commands so far, to be taken just before the action under test and handed to
  // sent_since, which then leaves out setup and earlier cases.
  std::size_t mark() { return script_.commands().size(); }

  // Goes through the same parsing as a real action. The JSON must be one that UiAction::parse
  // accepts; actions meant to be rejected by the parser don't belong here.
  core::Result<std::string> act(browser::ui::ChromeDriver& driver, const Json& action) {
    auto parsed = ui_snapshot::UiAction::parse(action);
    EXPECT_TRUE(parsed) << action.dump();
    return run(driver.run(*parsed));
  }

  // Members are destroyed from the last to the first, and the order relies on it: client_ goes
  // first, while the clock it was given by address, the runtime, the script and the page are still
  // there.
  ScriptedPage page_;
  test::FakeClock clock_;
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  test::DevToolsScript script_;
  test::PipePeer peer_;
  std::unique_ptr<browser::BrowserClient> client_;
};

// The expected form of one mouse event. Without `clicks` the event has neither button nor
// clickCount, as for a plain move; a move during a drag passes 1, because the button is held down.
Json mouse(std::string type, double x, double y, std::optional<int> clicks) {
  Json params = {{"type", type}, {"x", x}, {"y", y}};
  if (clicks) {
    params["button"] = "left";
    params["clickCount"] = *clicks;
  }
  return {{"method", "Input.dispatchMouseEvent"}, {"params", params}};
}

TEST_F(PageDriverUnitTest, MouseActionsSendTheirEventsAtTheElementsCentre) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  const Json scroll = {{"method", "DOM.scrollIntoViewIfNeeded"},
                       {"params", {{"backendNodeId", 42}}}};
  const Json box = {{"method", "DOM.getContentQuads"}, {"params", {{"backendNodeId", 42}}}};
  // Sent in document positions, so y is the centre (20 + 40) / 2 = 30 plus the scroll of 300. The
  // mouse events keep the viewport's y of 30.
  const Json hit = {{"method", "DOM.getNodeForLocation"},
                    // in the document, which is scrolled by 300
                    {"params", {{"x", 20}, {"y", 330}, {"includeUserAgentShadowDOM", false}}}};
  const Json to_scroll = {{"method", "DOM.scrollIntoViewIfNeeded"},
                          {"params", {{"backendNodeId", 43}}}};
  const Json to_box = {{"method", "DOM.getContentQuads"}, {"params", {{"backendNodeId", 43}}}};
  struct Case {
    Json action;
    std::vector<Json> commands;
  };
  // A double click is two press and release pairs whose click counts are 1 and then 2. A drag
  // brings both ends into view, measures and hit-tests them before its first mouse event, so that
  // a covered target stops it before the button goes down.
  const std::vector<Case> cases = {
      {{{"action", "click"}, {"ref", "e1"}},
       {scroll, box, hit, mouse("mouseMoved", 20, 30, {}), mouse("mousePressed", 20, 30, 1),
        mouse("mouseReleased", 20, 30, 1)}},
      {{{"action", "double_click"}, {"ref", "e1"}},
       {scroll, box, hit, mouse("mouseMoved", 20, 30, {}), mouse("mousePressed", 20, 30, 1),
        mouse("mouseReleased", 20, 30, 1), mouse("mousePressed", 20, 30, 2),
        mouse("mouseReleased", 20, 30, 2)}},
      {{{"action", "hover"}, {"ref", "e1"}}, {scroll, box, hit, mouse("mouseMoved", 20, 30, {})}},
      {{{"action", "drag"}, {"ref", "e1"}, {"to", "e2"}},
       {scroll, box, hit, to_scroll, to_box, hit, mouse("mouseMoved", 20, 30, {}),
        mouse("mousePressed", 20, 30, 1), mouse("mouseMoved", 20, 30, 1),
        mouse("mouseReleased", 20, 30, 1)}},
  };
  for (const auto& c : cases) {
    const auto from = mark();
    auto done = act(driver, c.action);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(*done, "");
    // The filtered list keeps the order of sending, so a case fails on a wrong order as well as on
    // a missing or extra command.
    EXPECT_EQ(sent_since(from, {"DOM.scrollIntoViewIfNeeded", "DOM.getContentQuads",
                                "DOM.getNodeForLocation", "Input.dispatchMouseEvent"}),
              c.commands)
        << c.action.dump();
  }
}

TEST_F(PageDriverUnitTest, InputThatAnotherElementWouldReceiveFailsNamingThatElement) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  {
    // The lock has to end with this block: the peer takes the same mutex to answer, and act()
    // waits for that answer.
    std::lock_guard lock(page_.mutex);
    page_.hit = 99;
  }
  struct Case {
    Json action;
    bool receives;        // the hit node is inside the element (or a label of it)
    std::string outcome;  // the detail, or "failed: " and the error
    std::size_t mouse_events;
  };
  // Node 99 is a nameless box, so the error names the dialog around it. The refused actions send
  // no mouse event at all, not even a move. In the last case the same node is hit but passes input
  // on to the element, and the click sends its usual three: move, press, release.
  const std::vector<Case> cases = {
      {{{"action", "click"}, {"ref", "e1"}},
       false,
       "failed: another element would receive the click: dialog \"Cookie consent\"",
       0},
      {{{"action", "double_click"}, {"ref", "e1"}},
       false,
       "failed: another element would receive the click: dialog \"Cookie consent\"",
       0},
      {{{"action", "hover"}, {"ref", "e1"}},
       false,
       "failed: another element would receive the pointer: dialog \"Cookie consent\"",
       0},
      {{{"action", "drag"}, {"ref", "e1"}, {"to", "e2"}},
       false,
       "failed: another element would receive the drag: dialog \"Cookie consent\"",
       0},
      {{{"action", "click"}, {"ref", "e1"}}, true, "", 3},
  };
  for (const auto& c : cases) {
    page_.receives = c.receives;
    const auto from = mark();
    auto done = act(driver, c.action);
    EXPECT_EQ(done ? *done : "failed: " + done.error().message(), c.outcome) << c.action.dump();
    EXPECT_EQ(sent_since(from, {"Input.dispatchMouseEvent"}).size(), c.mouse_events)
        << c.action.dump();
  }
}

// Plain arithmetic on JSON quads, so it needs neither client nor peer.
TEST(FirstQuadCentre, IsTheCentreOfTheFirstQuadInTheViewport) {
  using Quads = std::vector<std::vector<double>>;
  const std::pair<double, double> view{800, 600};
  struct Case {
    Quads quads;
    // Without a viewport nothing is cut off: the quad from y 580 to 640 gives 610, where a height
    // of 600 cuts it to 580 to 600 and gives 590.
    std::optional<std::pair<double, double>> viewport;
    std::string outcome;  // "x,y" or the error
  };
  // The first quad with a visible part wins, and its centre is that of the part left after
  // clipping. In the second case the first quad ends at y -12 and is passed over; the next runs
  // from -12 to 6, is cut to 0 to 6 and gives y 3, with x (8 + 60) / 2 = 34. A quad with too few
  // numbers counts as not visible, while an empty list means that there is no box.
  const std::vector<Case> cases = {
      // A link wrapped over two lines: the end of one line, the start of the next.
      {{{700, 100, 790, 100, 790, 118, 700, 118}, {8, 118, 60, 118, 60, 136, 8, 136}},
       view,
       "745,109"},
      // Its first line scrolled above the top: the second line is taken.
      {{{700, -30, 790, -30, 790, -12, 700, -12}, {8, -12, 60, -12, 60, 6, 8, 6}}, view, "34,3"},
      // Partly below the bottom: the centre of the visible part.
      {{{100, 580, 200, 580, 200, 640, 100, 640}}, view, "150,590"},
      {{{100, 580, 200, 580, 200, 640, 100, 640}}, std::nullopt, "150,610"},
      {{{100, 700, 200, 700, 200, 740, 100, 740}}, view, "the element is not visible"},
      {{{5, 5, 5, 5}}, view, "the element is not visible"},
      {{}, view, "the element has no box"},
  };
  for (const auto& c : cases) {
    auto point = browser::ui::first_quad_centre(Json(c.quads), c.viewport);
    EXPECT_EQ(point ? fmt::format("{},{}", point->x, point->y) : point.error().message(), c.outcome)
        << Json(c.quads).dump();
  }
}

TEST_F(PageDriverUnitTest, CheckClicksOnlyWhenTheStateDiffers) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  struct Case {
    std::vector<Json> answers;  // the checked script's answers, before and after
    std::string outcome;
    std::size_t mouse_events;
  };
  // A control already in the wanted state is left alone. If the state cannot be told (null), it is
  // clicked and the result is accepted, since there is nothing to compare. Only a state that is
  // known and still wrong after the click is a failure.
  const std::vector<Case> cases = {
      {{true}, "already checked", 0},
      {{false, true}, "", 3},
      {{nullptr, nullptr}, "", 3},
      {{false, false}, "failed: the control did not change", 3},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(page_.mutex);
      // Replaces the whole list, so an answer left over from one case cannot reach the next.
      page_.checked_answers = c.answers;
    }
    const auto from = mark();
    auto done = act(driver, {{"action", "check"}, {"ref", "e1"}});
    EXPECT_EQ(done ? *done : "failed: " + done.error().message(), c.outcome);
    EXPECT_EQ(sent_since(from, {"Input.dispatchMouseEvent"}).size(), c.mouse_events);
  }
}

TEST_F(PageDriverUnitTest, FillingAPlainFieldInsertsTheTextAndReadsItBack) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  const auto from = mark();
  // The value has to equal page_.shown, which is what the read-back returns.
  auto done = act(driver, {{"action", "fill"}, {"ref", "e1"}, {"value", "Jane"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "");
  std::vector<std::string> steps;
  // Input.dispatchKeyEvent is listed although none is expected: typing by keys would show up as an
  // extra step. Selecting everything before the insert makes the new text replace the old.
  for (const auto& c : sent_since(from, {"DOM.focus", "Input.insertText", "Runtime.callFunctionOn",
                                         "Input.dispatchKeyEvent"})) {
    const std::string function = c["params"].value("functionDeclaration", "");
    // Script calls share one method name, so they are told apart by their source; the other
    // commands go by their method.
    steps.push_back(function == browser::ui::script::kSelectAll   ? "select-all"
                    : function == browser::ui::script::kReadValue ? "read-value"
                    : function.empty()                            ? c["method"].get<std::string>()
                                                                  : "other script");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"DOM.focus", "select-all", "Input.insertText",
                                             "read-value"}));
}

TEST_F(PageDriverUnitTest, PressSendsKeyDownAndKeyUpWithTheChordsFields) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  struct Case {
    std::string chord;
    std::vector<Json> events;
  };
  // Modifiers are the protocol's bits, 2 for Ctrl and 8 for Shift, and 65 is the key code of A.
  // Only a chord that types something is a keyDown with text; ctrl+a and f5 are rawKeyDown without
  // it. The text for shift+a stays the "a" that was written, and f5 is sent without a key code.
  const std::vector<Case> cases = {
      {"ctrl+a",
       {{{"type", "rawKeyDown"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 65}, {"key", "a"}},
        {{"type", "keyUp"}, {"modifiers", 2}, {"windowsVirtualKeyCode", 65}, {"key", "a"}}}},
      {"shift+a",
       {{{"type", "keyDown"},
         {"modifiers", 8},
         {"windowsVirtualKeyCode", 65},
         {"key", "a"},
         {"text", "a"}},
        {{"type", "keyUp"}, {"modifiers", 8}, {"windowsVirtualKeyCode", 65}, {"key", "a"}}}},
      {"f5",
       {{{"type", "rawKeyDown"}, {"modifiers", 0}, {"key", "f5"}},
        {{"type", "keyUp"}, {"modifiers", 0}, {"key", "f5"}}}},
  };
  for (const auto& c : cases) {
    const auto from = mark();
    ASSERT_TRUE(act(driver, {{"action", "press"}, {"key", c.chord}}));
    std::vector<Json> events;
    // DOM.focus is in the filter to show that a press without a ref leaves the focus where it is;
    // a focus command would make the list longer than expected.
    for (const auto& e : sent_since(from, {"Input.dispatchKeyEvent", "DOM.focus"}))
      events.push_back(e["params"]);
    EXPECT_EQ(events, c.events) << c.chord;
  }
}

TEST_F(PageDriverUnitTest, APageWhoseFactsCannotBeReadIsAFailedReadNotABlankTab) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  page_.facts_fail = true;
  auto snapshot = run(driver.observe());
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(),
            "failed to read the page (it may be loading); take a fresh ui_snapshot: "
            "Execution context was destroyed.");
  // The failed read leaves no page facts behind. The same driver then reads normally once the
  // facts are available, so the failure does not stick.
  EXPECT_FALSE(driver.meta());
  page_.facts_fail = false;
  auto read = run(driver.observe());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->note, std::nullopt);
  EXPECT_EQ(read->key, "cdp:T1:7");
}

TEST_F(PageDriverUnitTest, ASnapshotWaitsForADocumentThatIsStillArriving) {
  struct Case {
    std::vector<std::string> states;
    std::string header;
    std::size_t pauses;  // of 100 ms between looks
  };
  // Parsed but never still: shown as it is at the bound, not as loading.
  std::vector<std::string> growing;
  // Sixty different counts outlast the 50 pauses, so the wait ends at its bound before the last
  // state could repeat and look like a page at rest.
  for (int n = 1; n <= 60; ++n)
    growing.push_back("interactive " + std::to_string(n));
  // "complete" ends the wait at once, even though the count has just gone from 8 to 40.
  // "interactive" ends it when two looks in a row find the same count, here 52, after three
  // pauses. The bound is 50 pauses of 100 ms, 5 seconds on the fake clock, and the header mentions
  // loading only if the document is still unparsed by then.
  const std::vector<Case> cases = {
      {{"complete 10"}, "Page: T — http://x/", 0},
      {{"loading 3", "loading 8", "complete 40"}, "Page: T — http://x/", 2},
      // Parsed, then grown by its scripts until it holds still.
      {{"loading 3", "interactive 40", "interactive 52", "interactive 52"},
       "Page: T — http://x/",
       3},
      {{"loading 3"}, "Page: T — http://x/ (page still loading)", 50},
      {growing, "Page: T — http://x/", 50},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(page_.mutex);
      page_.load_states = c.states;
    }
    // The clock is shared by the cases and keeps counting, so each one compares with its own
    // start.
    const auto sleeps_before = clock_.sleeps().size();
    auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
    auto snapshot = run(driver.observe());
    ASSERT_TRUE(snapshot) << snapshot.error().display();
    EXPECT_EQ(snapshot->header, c.header) << c.states.front();
    EXPECT_EQ(clock_.sleeps().size() - sleeps_before, c.pauses) << c.states.front();
  }
}

// A page of more elements than a whole read takes is read from the markup of its view, without
// the browser's accessibility tree (whose first build on a large page takes tens of seconds); a
// search adds its candidates from the whole document. References name the elements' backend
// nodes, as after an accessibility read.
TEST_F(PageDriverUnitTest, ALargePageIsReadFromTheMarkupOfItsViewAndSearchedWhole) {
  {
    std::lock_guard lock(page_.mutex);
    // Already complete, so there is no wait for loading, and the count of 20000 is what makes the
    // driver choose the partial read.
    page_.load_states = {"complete 20000"};
  }
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  const auto from = mark();
  auto snapshot = run(driver.observe());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  EXPECT_EQ(snapshot->key, "cdp:T1:7");
  // The list item gets no line of its own; the link inside it is shown with the next free
  // reference after e1 and e2.
  EXPECT_EQ(snapshot->render_page(1, ui_snapshot::kPageBudget),
            "Page: T — http://x/ (partial read of a large page: 3 of its 20000 elements, in and "
            "near the view; roles and names read from the page's markup; later pages read further "
            "down)\n"
            "  [e3] link \"Ward A\"");
  EXPECT_EQ(driver.backend("e3"), 111);
  // A scroll of the page, which is run on its body, does not build the tree either.
  EXPECT_EQ(act(driver, {{"action", "scroll"}, {"direction", "down"}}), "");
  const auto scrolled = sent_since(from, {"Runtime.callFunctionOn"});
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_EQ(scrolled[0]["params"]["functionDeclaration"], browser::ui::script::kScroll);
  // Node 8 is the body as DOM.describeNode numbers it, so the scroll found its target without a
  // tree.
  EXPECT_EQ(
      sent_since(from, {"DOM.resolveNode"}),
      std::vector<Json>({{{"method", "DOM.resolveNode"}, {"params", {{"backendNodeId", 8}}}}}));
  EXPECT_EQ(sent_since(from, {"Accessibility.getFullAXTree", "Accessibility.queryAXTree",
                              "Accessibility.getPartialAXTree", "DOMSnapshot.captureSnapshot"}),
            std::vector<Json>())
      << "a large page is not read whole, nor through the accessibility tree";
  std::size_t held = 0;
  for (const auto& command : sent_since(from, {"Runtime.evaluate"}))
    held += command["params"].contains("objectGroup") ? 1 : 0;
  // Without this the next check would also pass if no elements had been held at all, as zero
  // releases would match zero reads.
  EXPECT_GE(held, 1u);
  EXPECT_EQ(sent_since(from, {"Runtime.releaseObjectGroup"}).size(), held)
      << "the elements held for the read are let go";

  ui_snapshot::SnapshotRequest search;
  // Matching ignores case: "bed" finds "Bed far below".
  search.find = "bed";
  auto found = run(driver.observe(search));
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(found->render_matches("bed", ui_snapshot::kMatchLimit),
            "Page: T — http://x/ (partial read of a large page: 3 of its 20000 elements, in and "
            "near the view; roles and names read from the page's markup; the search looked "
            "through all 20000 elements)\n"
            "Elements matching \"bed\": 1\n"
            "[e4] textbox \"Bed far below\"");
  // The link keeps e3 from the first read, so the search result is numbered e4.
  EXPECT_EQ(driver.backend("e4"), 190);
  EXPECT_EQ(run(driver.observe())->render_page(1, ui_snapshot::kPageBudget).find("Bed"),
            std::string::npos)
      << "a plain read has no search candidates";
}

TEST_F(PageDriverUnitTest, ScreenshotsAreClippedToTheViewAndScaledTo1280) {
  struct Case {
    browser::PageMeta meta;
    std::optional<Json> clip;
  };
  // The scale brings the width in device pixels down to 1280: 1440 at a ratio of 2 is 2880, so
  // 1280 / 2880. A view of 1000 at 0.5 is 500 pixels wide and stays at scale 1, as small ones are
  // not enlarged. A view without a size gives no clip.
  const std::vector<Case> cases = {
      {{"", "http://x/", 1440, 900, 0, 300, 2},
       Json{{"x", 0.0},
            {"y", 300.0},
            {"width", 1440.0},
            {"height", 900.0},
            {"scale", 1280.0 / 2880.0}}},
      {{"", "http://x/", 1000, 700, 5, 0, 0.5},
       Json{{"x", 5.0}, {"y", 0.0}, {"width", 1000.0}, {"height", 700.0}, {"scale", 1.0}}},
      {{"", "http://x/", 0, 0, 0, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browser::ui::screenshot_clip(c.meta), c.clip) << c.meta.width;
}

TEST_F(PageDriverUnitTest, TheBrowserToolTakesTheFirstAcceptedMemberAndReportsItsText) {
  const std::string requires_one = std::string(browser::kNavigateNeedsActionText);
  struct Case {
    Json input;
    std::string outcome;  // the text, or "error: " and the message
  };
  // A member counts only with the right type and value: false, 1.0, -1 and "1" are passed over,
  // and a go_to_url of 5 lets reload take its turn. go_to_url goes before go_back. In the range
  // error the upper bound is exclusive, so three tabs read (0..3). Only the exact word "accept"
  // accepts a dialog. The cases share one client, so list_tabs has to run before the switch to
  // page 1.
  const std::vector<Case> cases = {
      {{{"go_back", true}, {"go_to_url", "http://a/"}}, "Navigated to http://a/"},
      {{{"go_back", false}}, "error: " + requires_one},
      {{{"switch_to_tab", 1.0}}, "error: " + requires_one},
      {{{"switch_to_tab", -1}}, "error: " + requires_one},
      {{{"switch_to_tab", "1"}}, "error: " + requires_one},
      {{{"switch_to_tab", 3}}, "error: page index 3 out of range (0..3)"},
      {{{"go_to_url", "http://unreachable/"}},
       "error: Navigation failed: net::ERR_NAME_NOT_RESOLVED"},
      {{{"go_to_url", 5}, {"reload", true}}, "Successfully reloaded page"},
      {{{"reload_skip_cache", true}}, "Successfully reloaded page"},
      {{{"wait_for_text", "x"}, {"wait_timeout_ms", 0}}, "error: timeout waiting for text: x"},
      {{{"dialog", "Accept"}, {"dialog_text", "hi"}}, "Successfully dismissed dialog"},
      {{{"dialog", "accept"}}, "Successfully accepted dialog"},
      {{{"list_tabs", true}}, "0: http://x/ [selected]\n1: http://x/\n2: http://x/\n"},
      {{{"switch_to_tab", 1}}, "Selected page 1"},
  };
  for (const auto& c : cases) {
    auto done = run(browser::execute_browser_tool(*client_, "browser_navigate", c.input));
    EXPECT_EQ(done ? *done : "error: " + done.error(), c.outcome) << c.input.dump();
  }
  auto other = run(browser::execute_browser_tool(*client_, "browser_go", Json::object()));
  EXPECT_EQ(other.error(), "unknown browser tool: browser_go");
  // The reload flags as sent: once plain, once bypassing the cache.
  std::vector<Json> reloads;
  // Counting from 0 takes in all the cases above; the two that reload appear in the order they
  // ran.
  for (const auto& c : sent_since(0, {"Page.reload"}))
    reloads.push_back(c["params"]);
  EXPECT_EQ(reloads, (std::vector<Json>{{{"ignoreCache", false}}, {{"ignoreCache", true}}}));
  std::vector<Json> dialogs;
  for (const auto& c : sent_since(0, {"Page.handleJavaScriptDialog"}))
    dialogs.push_back(c["params"]);
  // The prompt text is sent when given, even for a dismissal, and left out otherwise.
  EXPECT_EQ(dialogs,
            (std::vector<Json>{{{"accept", false}, {"promptText", "hi"}}, {{"accept", true}}}));
}

TEST_F(PageDriverUnitTest, CloseTabClosesThePageAsAUserWouldAndReportsOneThatStaysOpen) {
  // Page 1 is T2. Its first close is answered with a leave dialog, so the tool has to report the
  // tab as still open and keep all three pages.
  page_.leave_handler = true;
  auto kept = run(browser::execute_browser_tool(*client_, "browser_navigate", {{"close_tab", 1}}));
  EXPECT_EQ(kept.error(), "page 1 did not close: " + std::string(browser::kHeldOpenText));
  EXPECT_EQ(client_->pages().size(), 3u);
  page_.leave_handler = false;
  EXPECT_EQ(run(browser::execute_browser_tool(*client_, "browser_navigate", {{"close_tab", 1}})),
            "Closed page 1");
  EXPECT_EQ(client_->pages().size(), 2u);
  // Closed through the page (its leave handlers run), never by force through the browser.
  EXPECT_EQ(sent_since(0, {"Page.close"}).size(), 2u);
  EXPECT_TRUE(sent_since(0, {"Target.closeTarget"}).empty());
}

TEST_F(PageDriverUnitTest, ReferencesResolveInEveryWrittenFormAndFailWithTheUnknownRefText) {
  auto driver = *browser::ui::ChromeDriver::on_agent_tab(*client_);
  // Spaces around it, a leading @, a missing e and a plus sign all still lead to e2, which is node
  // 43.
  for (const std::string ref : {"e2", "@e2", "  e2 ", "2", "e+2"})
    EXPECT_EQ(driver.backend(ref), 43) << ref;
  // e3 is well formed but was never assigned; the others are no valid reference. All get the same
  // text, which repeats the reference as it was written.
  for (const std::string ref : {"e0", "e", "e3", "x2"})
    EXPECT_EQ(driver.backend(ref).error().message(),
              "unknown ref " + ref + "; take a fresh ui_snapshot and use a ref from it");
}

}  // namespace
