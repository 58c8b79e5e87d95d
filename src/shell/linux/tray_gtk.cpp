#include "shell/linux/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "base/text_format.h"

namespace qv {

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void(std::string_view)> on_menu;
  std::vector<std::string> ids;  // stable storage for the menu callbacks
  std::filesystem::path icon_dir;
};

namespace {

constexpr std::string_view ICON_FOLDER_PREFIX = "qv-observer-icons-";

// The icon folders of earlier runs that ended without removing theirs (a
// crash, a kill): those of this user whose process is gone.
void remove_stale_icon_folders(const std::filesystem::path& parent) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with(ICON_FOLDER_PREFIX)) continue;
    std::string_view digits = std::string_view(name).substr(ICON_FOLDER_PREFIX.size());
    long pid = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The indicator names its image by file: the icon is written once to a
// private folder of this user, removed again when the program ends.
Result<std::filesystem::path> write_icon(std::string_view id, const unsigned char* rgba, unsigned size) {
  const char* run = g_get_user_runtime_dir();
  std::filesystem::path parent(run ? run : g_get_tmp_dir());
  remove_stale_icon_folders(parent);
  std::filesystem::path dir = parent / qv::format("{}{}", ICON_FOLDER_PREFIX, static_cast<long>(getpid()));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(qv::format("The tray icon could not be made: {}", ec.message()));
  GBytes* bytes = g_bytes_new(rgba, static_cast<gsize>(size) * size * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size),
                                            static_cast<int>(size), static_cast<int>(size * 4));
  g_bytes_unref(bytes);
  std::filesystem::path file = dir / qv::format("qv-observer-{}.png", id);
  GError* err = nullptr;
  bool ok = gdk_pixbuf_save(pb, file.c_str(), "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string text = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail(qv::format("The tray icon could not be made: {}", text));
  }
  return dir;
}

// Where no StatusNotifier host runs, the indicator falls back to an XEmbed
// icon. The library's own fallback hides and shows its new icon again before
// the tray has taken it in (the tray is asked twice), and GDK answers the
// embedding with a critical warning about unbalanced updates. This fallback
// makes an icon that is shown from the start, with the same image, tooltip
// and menu.
struct QvIndicator {
  AppIndicator parent;
};
struct QvIndicatorClass {
  AppIndicatorClass parent_class;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void popup_indicator_menu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

GtkStatusIcon* visible_fallback(AppIndicator* indicator) {
  const char* name = app_indicator_get_icon(indicator);
  GtkStatusIcon* icon = nullptr;
  if (name && name[0] == '/')
    icon = gtk_status_icon_new_from_file(name);
  else
    icon = gtk_status_icon_new_from_icon_name(name ? name : "");
  if (const char* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  auto popup = +[](GtkStatusIcon*, gpointer data) { popup_indicator_menu(static_cast<AppIndicator*>(data)); };
  auto popup_button = +[](GtkStatusIcon*, guint, guint, gpointer data) {
    popup_indicator_menu(static_cast<AppIndicator*>(data));
  };
  g_signal_connect(icon, "activate", G_CALLBACK(popup), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(popup_button), indicator);
  return icon;
}

void drop_fallback(AppIndicator*, GtkStatusIcon* icon) {
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

GType qv_indicator_get_type() {
  static GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "QvIndicator", sizeof(QvIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* c = static_cast<AppIndicatorClass*>(klass);
        c->fallback = visible_fallback;
        c->unfallback = drop_fallback;
      },
      sizeof(QvIndicator), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->indicator) g_object_unref(impl_->indicator);
  remove_icons();
}

void Tray::remove_icons() {
  std::error_code ec;
  if (!impl_->icon_dir.empty()) std::filesystem::remove_all(impl_->icon_dir, ec);
}

Result<std::unique_ptr<Tray>> Tray::make(std::string_view id, std::string_view tooltip, const unsigned char* rgba,
                                         unsigned size, const std::vector<Entry>& entries,
                                         std::function<void(std::string_view)> on_menu) {
  auto impl = std::make_unique<Impl>();
  impl->on_menu = std::move(on_menu);
  auto dir = write_icon(id, rgba, size);
  if (!dir) return fail(dir.error());
  impl->icon_dir = *dir;

  impl->menu = gtk_menu_new();
  impl->ids.reserve(entries.size());
  for (const auto& e : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(e.text.c_str());
    if (!item) return fail(qv::format("The tray menu entry {} could not be made.", e.id));
    impl->ids.push_back(e.id);
    g_object_set_data(G_OBJECT(item), "qv-id", impl->ids.back().data());
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       const char* which = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "qv-id"));
                       if (which && self->on_menu) self->on_menu(which);
                     }),
                     impl.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
  }
  gtk_widget_show_all(impl->menu);

  // The icon goes by its absolute file name: with a theme path the library's
  // icon code reads past the end of its own search path.
  std::string icon_file = (impl->icon_dir / qv::format("qv-observer-{}.png", id)).string();
  impl->indicator = APP_INDICATOR(g_object_new(qv_indicator_get_type(), "id", std::string(id).c_str(), "icon-name",
                                               icon_file.c_str(), "category", "ApplicationStatus", nullptr));
  if (!impl->indicator) return fail("The tray icon could not be made.");
  app_indicator_set_icon_full(impl->indicator, icon_file.c_str(), std::string(tooltip).c_str());
  app_indicator_set_title(impl->indicator, std::string(tooltip).c_str());
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace qv
