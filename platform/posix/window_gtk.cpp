// Windows on Linux: GTK 3, drawn with cairo and Pango.
//
// GTK is not thread-safe: every GTK call happens on the UI thread.  A
// request from another thread is handed to the main loop as an idle
// callback (g_idle_add is the one call GLib makes safe from any thread).
// The callback holds only a weak reference to the window's state, so a
// callback that runs after the window object is gone does nothing.
#include <gtk/gtk.h>

#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/window.h"

namespace plat {

namespace {

// Families tried after the requested face: fontconfig takes the first it
// has.  IPAGothic is Debian's Japanese gothic with fixed-width characters
// (fonts-ipafont-gothic).
constexpr char kJapaneseGothic[] = "IPAGothic";
constexpr char kMonospace[] = "monospace";

class CairoCanvas : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* cr) : cr_(cr) {}

  void draw_text(int x, int y, std::string_view sjis_text, const FontRequest& font, Rgb colour) override {
    std::string utf8 = cp932_to_utf8(sjis_text);
    std::string families = cp932_to_utf8(font.face);
    if (!families.empty()) families += ",";
    families += kJapaneseGothic;
    if (font.fixed_pitch) families = families + "," + kMonospace;

    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, families.c_str());
    pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(description, static_cast<double>(font.height_px) * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));

    cairo_save(cr_);
    cairo_set_source_rgb(cr_, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
    g_object_unref(layout);
  }

 private:
  cairo_t* cr_;
};

// What the window's signal handlers and idle callbacks share.
struct State {
  GtkWidget* window = nullptr;  // null once destroyed
  WindowOptions options;
  Window::Painter painter;
  std::function<void()> on_tick;
  guint tick_source = 0;
};

// A menu entry's or accelerator's link to its command.
struct CommandLink {
  State* state;
  int command;
};

// '&' marks a mnemonic on Windows, '_' in GTK: "&File" is "_File", a plain
// '_' is doubled, "&&" is one '&'.
std::string gtk_label(const std::string& sjis_label) {
  std::string label = cp932_to_utf8(sjis_label);
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out.push_back('&');
        ++i;
      } else {
        out.push_back('_');
      }
    } else if (label[i] == '_') {
      out += "__";
    } else {
      out.push_back(label[i]);
    }
  }
  return out;
}

void report_command(State* state, int command) {
  if (state->options.on_command) state->options.on_command(command);
}

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<CommandLink*>(data);
  report_command(link->state, link->command);
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* link = static_cast<CommandLink*>(data);
  report_command(link->state, link->command);
  return TRUE;
}

void free_link(gpointer data, GClosure*) { delete static_cast<CommandLink*>(data); }

gboolean on_tick(gpointer data) {
  State* state = static_cast<State*>(data);
  if (state->window == nullptr) {
    state->tick_source = 0;
    return G_SOURCE_REMOVE;
  }
  if (state->on_tick) state->on_tick();
  return G_SOURCE_CONTINUE;
}

GtkWidget* menu_bar(State* state) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Menu& menu : state->options.menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(gtk_label(menu.label).c_str());
    GtkWidget* popup = gtk_menu_new();
    for (const MenuItem& item : menu.items) {
      GtkWidget* entry = gtk_menu_item_new_with_mnemonic(gtk_label(item.label).c_str());
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_item), new CommandLink{state, item.command},
                            free_link, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), popup);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

void show_box(State* state, GtkMessageType type, const std::string& title, const std::string& text) {
  GtkWidget* box = gtk_message_dialog_new(state->window != nullptr ? GTK_WINDOW(state->window) : nullptr,
                                          GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", cp932_to_utf8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(box), cp932_to_utf8(title).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  State* state = static_cast<State*>(data);
  if (state->options.own_background) {
    const Rgb& c = state->options.background;
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_paint(cr);
  } else {
    // The theme's background for windows.
    gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
  }
  if (state->painter) {
    CairoCanvas canvas(cr);
    state->painter(canvas);
  }
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  State* state = static_cast<State*>(data);
  state->window = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

enum class Request { kRepaint, kClose };

struct PendingRequest {
  std::weak_ptr<State> state;
  Request request;
};

gboolean run_request(gpointer data) {
  PendingRequest* pending = static_cast<PendingRequest*>(data);
  std::shared_ptr<State> state = pending->state.lock();
  if (state && state->window != nullptr) {
    if (pending->request == Request::kClose) {
      gtk_widget_destroy(state->window);
    } else {
      gtk_widget_queue_draw(state->window);
    }
  }
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { delete static_cast<PendingRequest*>(data); }

class GtkToolWindow : public Window {
 public:
  explicit GtkToolWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

  ~GtkToolWindow() override {
    if (state_->tick_source != 0) g_source_remove(state_->tick_source);
    if (state_->window != nullptr) gtk_widget_destroy(state_->window);
    // Let the destruction's own events run, so the window leaves the screen.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void run() override {
    if (state_->window != nullptr) gtk_main();
  }

  void request_repaint() override { post(Request::kRepaint); }
  void request_close() override { post(Request::kClose); }

  bool start_ticks(unsigned period_ms, std::function<void()> tick) override {
    if (state_->tick_source != 0 || state_->window == nullptr || period_ms == 0) return false;
    state_->on_tick = std::move(tick);
    state_->tick_source = g_timeout_add(period_ms, on_tick, state_.get());
    return state_->tick_source != 0;
  }

  void warning_box(const std::string& title, const std::string& text) override {
    show_box(state_.get(), GTK_MESSAGE_WARNING, title, text);
  }
  void about_box(const std::string& title, const std::string& text) override {
    show_box(state_.get(), GTK_MESSAGE_INFO, title, text);
  }

 private:
  void post(Request request) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_request, new PendingRequest{state_, request}, free_request);
  }

  std::shared_ptr<State> state_;
};

bool gtk_ready() {
  // GTK is set up once per process; without a display it cannot be.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = gtk_init_check(nullptr, nullptr); });
  return ready;
}

}  // namespace

std::unique_ptr<Window> Window::create(const WindowOptions& options, Painter painter) {
  if (!gtk_ready() || options.width <= 0 || options.height <= 0) return nullptr;
  auto state = std::make_shared<State>();
  state->options = options;
  state->painter = std::move(painter);
  if (!options.class_name.empty()) g_set_prgname(cp932_to_utf8(options.class_name).c_str());

  // A pop-up window is placed by the program, not the window manager, and
  // has no frame: what a full-screen fault display needs.
  GtkWidget* window = gtk_window_new(options.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_window_set_title(GTK_WINDOW(window), cp932_to_utf8(options.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_move(GTK_WINDOW(window), options.x, options.y);
  if (options.popup) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);

  // The drawing takes the size asked for; a menu bar comes on top of it.
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, options.width, options.height);
  if (options.popup || options.menus.empty()) {
    gtk_container_add(GTK_CONTAINER(window), area);
  } else {
    // The menu bar on top, the drawing below it filling the rest.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), menu_bar(state.get()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), area, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
  }
  if (!options.accelerators.empty()) {
    GtkAccelGroup* group = gtk_accel_group_new();
    for (const Accelerator& a : options.accelerators) {
      GClosure* closure =
          g_cclosure_new(G_CALLBACK(on_accelerator), new CommandLink{state.get(), a.command}, free_link);
      gtk_accel_group_connect(group, gdk_unicode_to_keyval(static_cast<unsigned char>(a.key)), GDK_MOD1_MASK,
                              GtkAccelFlags(0), closure);
    }
    gtk_window_add_accel_group(GTK_WINDOW(window), group);
    g_object_unref(group);
  }
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state.get());

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  // Show and paint it now, as the Win32 backend's UpdateWindow does.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return std::make_unique<GtkToolWindow>(std::move(state));
}

}  // namespace plat
