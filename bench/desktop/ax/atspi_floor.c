/* The request floor of an accessibility snapshot: a small C client over libdbus that sends one
 * app exactly the requests our snapshot sends for its focused window, over eight direct
 * connections to the app's own socket, each request going out the moment what it depends on
 * has been answered (no rounds, no waiting for a level to finish). What it asks:
 * - the app's tree at once (Cache GetItems): the role, names, states and children of every
 *   object it holds; only what it lacks is asked object by object;
 * - of an object the tree lacks: its role (unless a walk before this one learned it) and its
 *   names and child count (GetAll), then its children when it has some;
 * - then what its line needs, by role: a control's or row's states, and its frame unless its
 *   toolkit says it is out of view (VISIBLE without SHOWING); a text role's text and attributes;
 *   a value role's value; a nameless field's relations; the frame of a text line not below a
 *   row, of a named image, group, list, table, tree, tool bar, tab list or document, and of a
 *   heading, a dialog and a scroll area.
 * Scroll bars and menu bars are not walked into. Tables whose cells are their children (rows
 * made from the Table interface) are not handled: the forms it is run against have none.
 * Prints, per walk, the seconds it took, the elements it read and the requests it sent; the
 * first walk is cold, the later ones know the roles the first learned, as our snapshot does.
 *
 *     atspi_floor PID WALKS
 */
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kLanes = 8, kMaxPending = 1 << 16 };

enum Kind { ROLE, ALL, STATE, CHILDREN, EXTENTS, OTHER, CACHE };

typedef struct {
  char* path;
  int role; /* -1: not known */
  int child_count;
  int named; /* a name or a description */
  int in_row;
  int waiting; /* first-look answers still to come */
  int skipped_parent;
} Node;

typedef struct {
  unsigned serial;
  int node;
  int kind;
} Pending;

static DBusConnection* lanes[kLanes];
static int next_lane;
static Node* nodes;
static int node_count, node_room;
static Pending pending[kLanes][kMaxPending];
static int pending_count[kLanes];
static int outstanding;
static long requests;
/* Roles learned by earlier walks, by path. */
static char** known_paths;
static int* known_roles;
static int known_count, known_room;

/* The app's tree. */
typedef struct {
  char* path;
  char* parent;
  int index, child_count, role, named;
  uint64_t states;
} Item;
static Item* items;
static int item_count;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void die(const char* what) {
  fprintf(stderr, "%s\n", what);
  exit(1);
}

static int known_role(const char* path) {
  for (int i = 0; i < known_count; ++i)
    if (strcmp(known_paths[i], path) == 0) return known_roles[i];
  return -1;
}

static void remember_role(const char* path, int role) {
  if (known_role(path) >= 0) return;
  if (known_count == known_room) {
    known_room = known_room ? known_room * 2 : 1024;
    known_paths = realloc(known_paths, sizeof *known_paths * (size_t)known_room);
    known_roles = realloc(known_roles, sizeof *known_roles * (size_t)known_room);
  }
  known_paths[known_count] = strdup(path);
  known_roles[known_count++] = role;
}

static int add_node(const char* path, int in_row) {
  if (node_count == node_room) {
    node_room = node_room ? node_room * 2 : 1024;
    nodes = realloc(nodes, sizeof *nodes * (size_t)node_room);
  }
  Node* n = &nodes[node_count];
  memset(n, 0, sizeof *n);
  n->path = strdup(path);
  n->role = -1;
  n->in_row = in_row;
  return node_count++;
}

/* Sends one request for `node` on the next lane; `arg` is a string, `number` an int32 or
 * uint32 argument when >= 0 ("ii" for GetText). */
static void send_call(int node, int kind, const char* interface, const char* member,
                      const char* path) {
  const int lane = next_lane++ % kLanes;
  DBusMessage* m = dbus_message_new_method_call(NULL, path, interface, member);
  if (kind == ALL) {
    const char* accessible = "org.a11y.atspi.Accessible";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &accessible, DBUS_TYPE_INVALID);
  } else if (kind == EXTENTS) {
    dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    dbus_message_append_args(m, DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
  } else if (strcmp(member, "GetText") == 0) {
    dbus_int32_t from = 0, to = -1;
    dbus_message_append_args(m, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
  } else if (strcmp(member, "Get") == 0) {
    const char* value = "org.a11y.atspi.Value";
    const char* current = "CurrentValue";
    dbus_message_append_args(m, DBUS_TYPE_STRING, &value, DBUS_TYPE_STRING, &current,
                             DBUS_TYPE_INVALID);
  }
  dbus_uint32_t serial = 0;
  if (!dbus_connection_send(lanes[lane], m, &serial)) die("send failed");
  dbus_message_unref(m);
  if (pending_count[lane] == kMaxPending) die("too many requests in flight");
  pending[lane][pending_count[lane]++] = (Pending){serial, node, kind};
  ++outstanding;
  ++requests;
}

static void call(int node, int kind, const char* interface, const char* member) {
  send_call(node, kind, interface, member, nodes[node].path);
}

static int one_of(int role, const int* roles, int count) {
  for (int i = 0; i < count; ++i)
    if (roles[i] == role) return 1;
  return 0;
}
#define ONE_OF(role, ...) \
  one_of(role, (const int[]){__VA_ARGS__}, sizeof((const int[]){__VA_ARGS__}) / sizeof(int))

static int is_text(int r) {
  return ONE_OF(r, ATSPI_ROLE_ENTRY, ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_TEXT);
}
static int is_row(int r) {
  return ONE_OF(r, ATSPI_ROLE_LIST_ITEM, ATSPI_ROLE_TABLE_ROW, ATSPI_ROLE_TREE_ITEM);
}
static int is_control(int r) {
  return is_text(r) || is_row(r) ||
         ONE_OF(r, ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_CHECK_BOX,
                ATSPI_ROLE_RADIO_BUTTON, ATSPI_ROLE_COMBO_BOX, ATSPI_ROLE_PUSH_BUTTON_MENU,
                ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_CHECK_MENU_ITEM, ATSPI_ROLE_RADIO_MENU_ITEM,
                ATSPI_ROLE_TEAROFF_MENU_ITEM, ATSPI_ROLE_LINK, ATSPI_ROLE_SPIN_BUTTON,
                ATSPI_ROLE_SLIDER, ATSPI_ROLE_PAGE_TAB, ATSPI_ROLE_CALENDAR,
                ATSPI_ROLE_DATE_EDITOR);
}
static int is_text_line(int r) {
  return ONE_OF(r, ATSPI_ROLE_LABEL, ATSPI_ROLE_STATIC, ATSPI_ROLE_CAPTION, ATSPI_ROLE_TABLE_CELL,
                ATSPI_ROLE_TABLE_COLUMN_HEADER, ATSPI_ROLE_TABLE_ROW_HEADER,
                ATSPI_ROLE_COLUMN_HEADER, ATSPI_ROLE_ROW_HEADER);
}
static int placed_when_named(int r) {
  return ONE_OF(r, ATSPI_ROLE_IMAGE, ATSPI_ROLE_ICON, ATSPI_ROLE_PANEL, ATSPI_ROLE_FILLER,
                ATSPI_ROLE_SECTION, ATSPI_ROLE_FORM, ATSPI_ROLE_GROUPING, ATSPI_ROLE_LIST,
                ATSPI_ROLE_LIST_BOX, ATSPI_ROLE_TABLE, ATSPI_ROLE_TREE, ATSPI_ROLE_TREE_TABLE,
                ATSPI_ROLE_TOOL_BAR, ATSPI_ROLE_PAGE_TAB_LIST, ATSPI_ROLE_DOCUMENT_WEB,
                ATSPI_ROLE_DOCUMENT_FRAME);
}
static int placed(int r) {
  return ONE_OF(r, ATSPI_ROLE_HEADING, ATSPI_ROLE_DIALOG, ATSPI_ROLE_ALERT, ATSPI_ROLE_FILE_CHOOSER,
                ATSPI_ROLE_SCROLL_PANE, ATSPI_ROLE_VIEWPORT);
}
static int skipped(int r) {
  return ONE_OF(r, ATSPI_ROLE_SCROLL_BAR, ATSPI_ROLE_MENU_BAR);
}
static int labelled_field(int r) {
  return is_text(r) || ONE_OF(r, ATSPI_ROLE_COMBO_BOX, ATSPI_ROLE_CALENDAR, ATSPI_ROLE_DATE_EDITOR,
                              ATSPI_ROLE_SPIN_BUTTON);
}

static int shown(uint64_t states) {
  const int visible = (states >> ATSPI_STATE_VISIBLE) & 1;
  const int showing = (states >> ATSPI_STATE_SHOWING) & 1;
  return !(visible && !showing);
}

/* What the line of a node needs, its role and names known; `states` when the tree gave them. */
static void second_look(int node, const uint64_t* states) {
  const Node* n = &nodes[node];
  const int r = n->role;
  if (is_control(r)) {
    if (states) {
      if (shown(*states)) call(node, EXTENTS, "org.a11y.atspi.Component", "GetExtents");
    } else {
      call(node, STATE, "org.a11y.atspi.Accessible", "GetState");
    }
    if (is_text(r)) {
      call(node, OTHER, "org.a11y.atspi.Text", "GetText");
      call(node, OTHER, "org.a11y.atspi.Accessible", "GetAttributes");
    } else if (ONE_OF(r, ATSPI_ROLE_SLIDER, ATSPI_ROLE_SPIN_BUTTON)) {
      call(node, OTHER, "org.freedesktop.DBus.Properties", "Get");
    }
    if (labelled_field(r) && !n->named)
      call(node, OTHER, "org.a11y.atspi.Accessible", "GetRelationSet");
  } else if (is_text_line(r)) {
    if (!n->in_row) call(node, EXTENTS, "org.a11y.atspi.Component", "GetExtents");
  } else if (placed(r) || (placed_when_named(r) && n->named)) {
    call(node, EXTENTS, "org.a11y.atspi.Component", "GetExtents");
  }
}

static void visit(int node);

static void child(int parent, const char* path) {
  const int in_row = nodes[parent].in_row || is_row(nodes[parent].role);
  const int c = add_node(path, in_row);
  nodes[c].skipped_parent = skipped(nodes[parent].role);
  if (!nodes[c].skipped_parent) visit(c);
}

static const Item* item_of(const char* path) {
  for (int i = 0; i < item_count; ++i)
    if (strcmp(items[i].path, path) == 0) return &items[i];
  return NULL;
}

static void visit(int node) {
  Node* n = &nodes[node];
  const Item* item = item_of(n->path);
  if (item && item->child_count >= 0 && item->role != ATSPI_ROLE_TABLE &&
      item->role != ATSPI_ROLE_TREE_TABLE) {
    n->role = item->role;
    n->named = item->named;
    n->child_count = item->child_count;
    uint64_t states = item->states;
    second_look(node, &states);
    if (skipped(n->role)) return;
    for (int index = 0; index < item->child_count; ++index) {
      for (int i = 0; i < item_count; ++i) {
        if (items[i].index == index && strcmp(items[i].parent, nodes[node].path) == 0) {
          child(node, items[i].path);
          break;
        }
      }
    }
    return;
  }
  n->role = known_role(n->path);
  n->waiting = 1;
  if (n->role < 0) {
    n->waiting = 2;
    call(node, ROLE, "org.a11y.atspi.Accessible", "GetRole");
  }
  call(node, ALL, "org.freedesktop.DBus.Properties", "GetAll");
}

static void first_look_done(int node) {
  Node* n = &nodes[node];
  if (n->child_count > 0) call(node, CHILDREN, "org.a11y.atspi.Accessible", "GetChildren");
  second_look(node, NULL);
}

static void read_all(int node, DBusMessage* m) {
  DBusMessageIter iter, entry;
  if (!dbus_message_iter_init(m, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return;
  for (dbus_message_iter_recurse(&iter, &entry);
       dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter kv, variant;
    const char* key = NULL;
    dbus_message_iter_recurse(&entry, &kv);
    dbus_message_iter_get_basic(&kv, &key);
    dbus_message_iter_next(&kv);
    dbus_message_iter_recurse(&kv, &variant);
    const int type = dbus_message_iter_get_arg_type(&variant);
    if ((strcmp(key, "Name") == 0 || strcmp(key, "Description") == 0) && type == DBUS_TYPE_STRING) {
      const char* text = NULL;
      dbus_message_iter_get_basic(&variant, &text);
      if (text && *text) nodes[node].named = 1;
    } else if (strcmp(key, "ChildCount") == 0 && type == DBUS_TYPE_INT32) {
      dbus_int32_t count = 0;
      dbus_message_iter_get_basic(&variant, &count);
      nodes[node].child_count = count;
    }
  }
}

static void read_items(DBusMessage* m) {
  DBusMessageIter iter, entry;
  item_count = 0;
  if (!dbus_message_iter_init(m, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return;
  int room = 0;
  for (dbus_message_iter_recurse(&iter, &entry);
       dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&entry)) {
    if (item_count == room) {
      room = room ? room * 2 : 256;
      items = realloc(items, sizeof *items * (size_t)room);
    }
    Item* it = &items[item_count++];
    memset(it, 0, sizeof *it);
    DBusMessageIter field, ref;
    const char* text = NULL;
    dbus_message_iter_recurse(&entry, &field);
    dbus_message_iter_recurse(&field, &ref);
    dbus_message_iter_next(&ref);
    dbus_message_iter_get_basic(&ref, &text);
    it->path = strdup(text);
    dbus_message_iter_next(&field); /* the application */
    dbus_message_iter_next(&field);
    dbus_message_iter_recurse(&field, &ref);
    dbus_message_iter_next(&ref);
    dbus_message_iter_get_basic(&ref, &text);
    it->parent = strdup(text);
    dbus_message_iter_next(&field);
    dbus_message_iter_get_basic(&field, &it->index);
    dbus_message_iter_next(&field);
    dbus_message_iter_get_basic(&field, &it->child_count);
    dbus_message_iter_next(&field); /* the interfaces */
    dbus_message_iter_next(&field);
    dbus_message_iter_get_basic(&field, &text);
    it->named = text && *text;
    dbus_message_iter_next(&field);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&field, &role);
    it->role = (int)role;
    dbus_message_iter_next(&field);
    dbus_message_iter_get_basic(&field, &text);
    it->named = it->named || (text && *text);
    dbus_message_iter_next(&field);
    DBusMessageIter word;
    dbus_message_iter_recurse(&field, &word);
    for (int i = 0; i < 2 && dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++i) {
      dbus_uint32_t bits = 0;
      dbus_message_iter_get_basic(&word, &bits);
      it->states |= (uint64_t)bits << (32 * i);
      dbus_message_iter_next(&word);
    }
  }
}

static uint64_t states_of(DBusMessage* m) {
  DBusMessageIter iter, word;
  uint64_t states = 0;
  if (!dbus_message_iter_init(m, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return 0;
  dbus_message_iter_recurse(&iter, &word);
  for (int i = 0; i < 2 && dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++i) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&word, &bits);
    states |= (uint64_t)bits << (32 * i);
    dbus_message_iter_next(&word);
  }
  return states;
}

static void answered(int node, int kind, DBusMessage* m, int window) {
  const int error = dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR;
  switch (kind) {
    case CACHE:
      if (!error) read_items(m);
      visit(window);
      break;
    case ROLE:
    case ALL:
      if (!error && kind == ROLE) {
        dbus_uint32_t role = 0;
        if (dbus_message_get_args(m, NULL, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID)) {
          nodes[node].role = (int)role;
          remember_role(nodes[node].path, (int)role);
        }
      } else if (!error) {
        read_all(node, m);
      }
      if (--nodes[node].waiting == 0) first_look_done(node);
      break;
    case STATE:
      if (!error && shown(states_of(m)))
        call(node, EXTENTS, "org.a11y.atspi.Component", "GetExtents");
      break;
    case CHILDREN: {
      if (error || skipped(nodes[node].role)) break;
      DBusMessageIter iter, entry;
      if (!dbus_message_iter_init(m, &iter)) break;
      for (dbus_message_iter_recurse(&iter, &entry);
           dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT;
           dbus_message_iter_next(&entry)) {
        DBusMessageIter ref;
        const char* path = NULL;
        dbus_message_iter_recurse(&entry, &ref);
        dbus_message_iter_next(&ref);
        dbus_message_iter_get_basic(&ref, &path);
        child(node, path);
      }
      break;
    }
    default:
      break;
  }
}

static int take(int lane, DBusMessage* m, int window) {
  const int type = dbus_message_get_type(m);
  if (type != DBUS_MESSAGE_TYPE_METHOD_RETURN && type != DBUS_MESSAGE_TYPE_ERROR) return 0;
  const unsigned serial = dbus_message_get_reply_serial(m);
  for (int i = pending_count[lane] - 1; i >= 0; --i) {
    if (pending[lane][i].serial != serial) continue;
    const Pending p = pending[lane][i];
    pending[lane][i] = pending[lane][--pending_count[lane]];
    --outstanding;
    answered(p.node, p.kind, m, window);
    return 1;
  }
  return 0;
}

/* Until every request sent has been answered. */
static void run(int window) {
  struct pollfd polls[kLanes];
  while (outstanding > 0) {
    for (int lane = 0; lane < kLanes; ++lane) {
      DBusMessage* m;
      while ((m = dbus_connection_pop_message(lanes[lane])) != NULL) {
        take(lane, m, window);
        dbus_message_unref(m);
      }
    }
    if (outstanding == 0) break;
    int remains = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      int fd = -1;
      dbus_connection_get_unix_fd(lanes[lane], &fd);
      polls[lane] = (struct pollfd){
          fd, (short)(POLLIN | (dbus_connection_has_messages_to_send(lanes[lane]) ? POLLOUT : 0)),
          0};
      remains =
          remains || dbus_connection_get_dispatch_status(lanes[lane]) == DBUS_DISPATCH_DATA_REMAINS;
    }
    if (!remains && poll(polls, kLanes, 5000) <= 0) die("the app stopped answering");
    for (int lane = 0; lane < kLanes; ++lane)
      if (remains || polls[lane].revents) dbus_connection_read_write(lanes[lane], 0);
  }
}

/* One blocking call on `connection`; the reply or NULL. */
static DBusMessage* ask(DBusConnection* connection, const char* destination, const char* path,
                        const char* interface, const char* member) {
  DBusMessage* m = dbus_message_new_method_call(destination, path, interface, member);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, m, 5000, NULL);
  dbus_message_unref(m);
  return reply;
}

int main(int argc, char** argv) {
  if (argc < 3) die("usage: atspi_floor PID WALKS");
  const unsigned long pid = strtoul(argv[1], NULL, 10);
  const int walks = atoi(argv[2]);

  /* The accessibility bus, from the session bus. */
  DBusConnection* session = dbus_bus_get(DBUS_BUS_SESSION, NULL);
  if (!session) die("no session bus");
  DBusMessage* reply = ask(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  const char* address = NULL;
  if (!reply || !dbus_message_get_args(reply, NULL, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
    die("no accessibility bus");
  DBusConnection* bus = dbus_connection_open_private(address, NULL);
  if (!bus || !dbus_bus_register(bus, NULL)) die("cannot join the accessibility bus");
  dbus_message_unref(reply);

  /* The app with this process id among the registry's children. */
  reply = ask(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
              "org.a11y.atspi.Accessible", "GetChildren");
  if (!reply) die("no registry");
  char* owner = NULL;
  DBusMessageIter iter, entry;
  dbus_message_iter_init(reply, &iter);
  for (dbus_message_iter_recurse(&iter, &entry);
       !owner && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter ref;
    const char* name = NULL;
    dbus_message_iter_recurse(&entry, &ref);
    dbus_message_iter_get_basic(&ref, &name);
    DBusMessage* m =
        dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    dbus_message_append_args(m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* answer = dbus_connection_send_with_reply_and_block(bus, m, 5000, NULL);
    dbus_message_unref(m);
    dbus_uint32_t found = 0;
    if (answer &&
        dbus_message_get_args(answer, NULL, DBUS_TYPE_UINT32, &found, DBUS_TYPE_INVALID) &&
        found == pid)
      owner = strdup(name);
    if (answer) dbus_message_unref(answer);
  }
  dbus_message_unref(reply);
  if (!owner) die("no such app");

  /* Its own socket, and eight connections to it. */
  reply = ask(bus, owner, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
              "GetApplicationBusAddress");
  if (!reply || !dbus_message_get_args(reply, NULL, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID))
    die("the app gives no address of its own");
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes[lane] = dbus_connection_open_private(address, NULL);
    if (!lanes[lane]) die("cannot connect to the app");
  }
  dbus_message_unref(reply);

  /* The focused window (else the first), found before the timing, as the pyatspi walk does. */
  reply = ask(lanes[0], NULL, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
              "GetChildren");
  if (!reply) die("the app has no windows");
  char* window = NULL;
  dbus_message_iter_init(reply, &iter);
  for (dbus_message_iter_recurse(&iter, &entry);
       dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&entry)) {
    DBusMessageIter ref;
    const char* path = NULL;
    dbus_message_iter_recurse(&entry, &ref);
    dbus_message_iter_next(&ref);
    dbus_message_iter_get_basic(&ref, &path);
    DBusMessage* states = ask(lanes[0], NULL, path, "org.a11y.atspi.Accessible", "GetState");
    const int active = states && ((states_of(states) >> ATSPI_STATE_ACTIVE) & 1);
    if (states) dbus_message_unref(states);
    if (!window || active) {
      free(window);
      window = strdup(path);
    }
    if (active) break;
  }
  dbus_message_unref(reply);
  if (!window) die("the app has no windows");

  for (int walk = 0; walk < walks; ++walk) {
    for (int i = 0; i < node_count; ++i)
      free(nodes[i].path);
    node_count = 0;
    requests = 0;
    const double started = now();
    const int root = add_node(window, 0);
    send_call(root, CACHE, "org.a11y.atspi.Cache", "GetItems", "/org/a11y/atspi/cache");
    run(root);
    printf("%.6f %d %ld\n", now() - started, node_count, requests);
    fflush(stdout);
  }
  return 0;
}
