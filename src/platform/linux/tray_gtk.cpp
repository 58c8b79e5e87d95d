#include "platform/linux/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include "core/text_format.h"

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

  std::string icon_name = qv::format("qv-observer-{}", id);
  impl->indicator = app_indicator_new(std::string(id).c_str(), icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl->indicator) return fail("The tray icon could not be made.");
  app_indicator_set_icon_theme_path(impl->indicator, impl->icon_dir.c_str());
  app_indicator_set_icon_full(impl->indicator, icon_name.c_str(), std::string(tooltip).c_str());
  app_indicator_set_title(impl->indicator, std::string(tooltip).c_str());
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace qv
