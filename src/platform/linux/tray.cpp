#include "platform/linux/tray.h"

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/linux/tray_images.h"
#include "util/fatal.h"

namespace platform::linux_os {
namespace {

std::string_view image_name(TrayImage image) { return tray_image_name(image); }

// Decodes the embedded PNG to check it is an RGBA picture the panel can show.
void check_decodes(const TrayPng& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = loader != nullptr && gdk_pixbuf_loader_write(loader, png.data, png.size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ok = pixbuf != nullptr && gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4;
  }
  if (loader != nullptr) g_object_unref(loader);
  if (!ok) util::fatal("tray icon");
}

bool xembed_tray_owned() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

bool status_notifier_host_registered() {
  // Only a bus that is already there: asking for one would start a new bus
  // daemon on a desktop that has none.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const bool bus_known = (address != nullptr && *address != '\0') ||
                         (runtime != nullptr && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec));
  if (!bus_known) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  bool registered = false;
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    registered = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return registered;
}

}  // namespace

bool tray_host_present() { return xembed_tray_owned() || status_notifier_host_registered(); }

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  std::function<void(const std::string&)> on_item;
  std::string tooltip;
  TrayImage image = TrayImage::kIdle;
  std::filesystem::path dir;  // where the state images are
  // The icon on an XEmbed system tray, while the indicator stands in with it.
  GtkStatusIcon* status_icon = nullptr;

  std::string image_file() const { return (dir / (std::string(image_name(image)) + ".png")).string(); }

  static void activated(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "hourloom-id"));
    if (id != nullptr && impl->on_item) impl->on_item(id);
  }

  // The left click: the window comes up, as the menu's first item does.
  static void icon_activated(GtkStatusIcon*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->on_item) impl->on_item("show");
  }

  static void icon_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GtkMenu* menu = app_indicator_get_menu(impl->indicator);
    if (menu == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
};

namespace {

// The indicator falls back to a GtkStatusIcon of its own on an XEmbed system tray, which opens
// the menu on every click and shows no tooltip. Its stand-in here tells the buttons apart, as
// such trays can: the left click shows the main window, the right click opens the menu, and
// hovering shows the status as the tooltip.
struct HlIndicator {
  AppIndicator parent;
};
struct HlIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(HlIndicator, hl_indicator, APP_INDICATOR_TYPE)

constexpr const char* kImplKey = "hourloom-tray";

GtkStatusIcon* status_icon_make(AppIndicator* indicator) {
  auto* impl = static_cast<Tray::Impl*>(g_object_get_data(G_OBJECT(indicator), kImplKey));
  if (impl == nullptr) return nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The icon's window is made, and docked, with the icon. It is not renamed (set_name): that
  // re-creates the window, which docks a second icon at once while the first one's window goes
  // away. Its class is the program's name all the same.
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(impl->image_file().c_str());
  gtk_status_icon_set_title(icon, impl->tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, impl->tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(&Tray::Impl::icon_activated), impl);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&Tray::Impl::icon_menu), impl);
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  impl->status_icon = icon;
  return icon;
}

// A StatusNotifier host appeared (or the indicator goes): the icon leaves the system tray.
void status_icon_drop(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto* impl = static_cast<Tray::Impl*>(g_object_get_data(G_OBJECT(indicator), kImplKey))) {
    if (impl->status_icon == icon) impl->status_icon = nullptr;
  }
  if (icon == nullptr) return;
  g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       g_object_get_data(G_OBJECT(indicator), kImplKey));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

void hl_indicator_class_init(HlIndicatorClass* klass) {
  klass->parent_class.fallback = &status_icon_make;
  klass->parent_class.unfallback = &status_icon_drop;
}

void hl_indicator_init(HlIndicator*) {}

}  // namespace

Tray::Tray(const std::string& id, std::function<void(const std::string&)> on_item) : impl_(std::make_unique<Impl>()) {
  impl_->on_item = std::move(on_item);
  // The panel reads icons by file name from a theme folder: the user's cache folder.
  const std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / "Hourloom" / "tray";
  for (TrayImage image : kTrayImages) check_decodes(tray_png(image));
  // Without them the panel shows the pictures an earlier start left, or none:
  // the tray still works, so this start goes on.
  if (auto written = tray_images_write(dir); !written) {
    std::fprintf(stderr, "hourloom: tray icons: %s\n", written.error().c_str());
  }
  impl_->dir = dir;
  // As app_indicator_new_with_path builds it, with the status icon stand-in above.
  impl_->indicator = APP_INDICATOR(g_object_new(hl_indicator_get_type(), "id", ("hourloom-" + id).c_str(), "category",
                                                "ApplicationStatus", "icon-name", "hourloom-idle", "icon-theme-path",
                                                dir.c_str(), nullptr));
  g_object_set_data(G_OBJECT(impl_->indicator), kImplKey, impl_.get());
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  set_tooltip("Hourloom");
}

Tray::~Tray() {
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
}

void Tray::set_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const TrayItem& item : items) {
    GtkWidget* entry = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(entry), "hourloom-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&Impl::activated), impl_.get());
      if (item.id == "show") show_item = entry;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  // StatusNotifier panels open the menu on any click; the closest to "left click shows
  // the window" there is the secondary activation (middle click) on the show item.
  if (show_item != nullptr) app_indicator_set_secondary_activate_target(impl_->indicator, show_item);
}

// The tracker refreshes the tray every second: the panel is told only of a change, since each
// call has the indicator look its icon up and redraw it.
void Tray::set_image(TrayImage image) {
  if (image == impl_->image) return;
  impl_->image = image;
  app_indicator_set_icon_full(impl_->indicator, std::string(image_name(image)).c_str(), impl_->tooltip.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->status_icon != nullptr) gtk_status_icon_set_from_file(impl_->status_icon, impl_->image_file().c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Tray::set_tooltip(const std::string& text) {
  if (text == impl_->tooltip) return;
  impl_->tooltip = text;
  // StatusNotifier has no plain tooltip call here: panels show the title. A system tray
  // icon shows a tooltip of its own.
  app_indicator_set_title(impl_->indicator, text.c_str());
  app_indicator_set_icon_full(impl_->indicator, std::string(image_name(impl_->image)).c_str(), text.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl_->status_icon != nullptr) {
    gtk_status_icon_set_title(impl_->status_icon, text.c_str());
    gtk_status_icon_set_tooltip_text(impl_->status_icon, text.c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

std::string Tray::tooltip() const { return impl_->tooltip; }
TrayImage Tray::image() const { return impl_->image; }

}  // namespace platform::linux_os
