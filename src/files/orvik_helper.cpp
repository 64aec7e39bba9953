/*
 * Saves files to places the user picks, reveals them and offers images for sharing. Single saves
 * go straight to a save panel, while items of a batch are collected by id until the count is
 * reached or a delay runs out, and then share one folder panel. State is kept on the main queue
 * and copying is posted to a separate one. Callbacks that need the helper hold it weakly, so they
 * do nothing once it is gone.
 */
#include "files/orvik_helper.h"

#include <glib.h>

#include <utility>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "files/documents_folder.h"
#include "files/image_clipboard.h"
#include "files/safe_file_copy.h"
#include "platform/base/file_io.h"
#include "platform/desktop/system_opener.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/settings/user_defaults.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

bool isDirectory(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

}  // namespace

OrvikHelper::FolderProvider OrvikHelper::systemDownloads() {
  return []() -> std::optional<fs::path> {
    fs::path folder = downloadsFolder();
    // Checked at each call, so a folder that disappears later is noticed.
    if (!isDirectory(folder)) return std::nullopt;
    return folder;
  };
}

OrvikHelper::OrvikHelper(SavePanels& panels, platform::SystemOpener& opener, platform::UserDefaults& defaults,
                         platform::TaskQueue& copies, FolderProvider downloads, Sharing sharing)
    : panels_(panels),
      opener_(opener),
      defaults_(defaults),
      copies_(copies),
      downloads_(std::move(downloads)),
      sharing_(std::move(sharing)) {}

OrvikHelper::~OrvikHelper() {
  for (auto& [id, batch] : batches_) {
    if (batch.timeout) batch.timeout->cancel();
  }
}

std::optional<fs::path> OrvikHelper::lastSaveDirectory() const {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // A remembered folder counts only while it still exists; otherwise the downloads provider
  // decides.
  if (auto stored = defaults_.string(kLastDirectoryKey); stored && !stored->empty() && isDirectory(*stored)) {
    return fs::path(*stored);
  }
  return downloads_ ? downloads_() : std::nullopt;
}

void OrvikHelper::revealInFinder(const fs::path& file) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto now = platform::mainQueue().monotonicNow();
  // Only a repeat of the same file within the interval is dropped. A dropped call does not renew
  // the time, so the interval runs from the last reveal that was carried out.
  if (lastRevealedPath_ == file && lastRevealedAt_ &&
      now - *lastRevealedAt_ < std::chrono::duration<double>(kRevealDebounce)) {
    return;
  }
  lastRevealedPath_ = file;
  lastRevealedAt_ = now;
  opener_.revealFile(file);
}

void OrvikHelper::saveWithPanel(const fs::path& source, std::string_view suggestedName, Gtk::Window* window,
                                Hold hold) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // One flag covers both kinds of panel. While one is open, a new request brings it to the front
  // and is not queued.
  if (panelOpen_) {
    panels_.raisePanel();
    return;
  }
  panelOpen_ = true;
  SavePanelRequest request{FileSecurity::sanitizedFileName(suggestedName), lastSaveDirectory(), window};
  panels_.showSavePanel(request, [weak = lifetime_.weak(this), source, hold = std::move(hold)](
                                     const std::optional<fs::path>& chosen) mutable {
    if (auto* self = weak.get()) self->onSavePanelEnded(source, std::move(hold), chosen);
  });
}

void OrvikHelper::onSavePanelEnded(const fs::path& source, Hold hold, const std::optional<fs::path>& chosen) {
  // Cleared before the check for a cancelled panel; otherwise later requests would only try to
  // raise a panel that is gone.
  panelOpen_ = false;
  if (!chosen || chosen->empty()) return;
  rememberFolder(chosen->parent_path());
  // The hold travels with the task and is released after the copy, so what it keeps alive lasts
  // while the source is read.
  copies_.post([source, destination = *chosen, hold = std::move(hold)]() mutable {
    (void)copyFileReplacing(source, destination);
    hold.reset();
  });
}

void OrvikHelper::addToSaveBatch(const fs::path& source, std::string_view name, const std::string& batchId,
                                 std::int64_t count, Hold hold) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (count < 2) {
    saveWithPanel(source, name, nullptr, std::move(hold));
    return;
  }
  auto [entry, isNew] = batches_.try_emplace(batchId);
  PendingBatch& batch = entry->second;
  // The first item fixes the batch's size; counts sent with later items are ignored.
  if (isNew) batch.count = count;
  // Each new item restarts the delay. With a count of 3, two items followed by silence are flushed
  // as a batch of two.
  if (batch.timeout) batch.timeout->cancel();
  batch.items.push_back({source, std::string(name), std::move(hold)});

  if (static_cast<std::int64_t>(batch.items.size()) >= batch.count) {
    // The items are moved out and the entry erased before a panel opens, so the id can start a new
    // batch. "batch" refers into that entry and must not be used afterwards.
    std::vector<SaveItem> items = std::move(batch.items);
    batches_.erase(entry);
    chooseFolderForBatch(std::move(items));
    return;
  }
  batch.timeout = std::make_shared<platform::WorkItem>([weak = lifetime_.weak(this), batchId] {
    if (auto* self = weak.get()) self->flushBatch(batchId);
  });
  platform::mainQueue().postAfter(kBatchFlushDelay, batch.timeout);
}

void OrvikHelper::flushBatch(const std::string& batchId) {
  auto entry = batches_.find(batchId);
  // The batch may already have been completed and removed.
  if (entry == batches_.end()) return;
  std::vector<SaveItem> items = std::move(entry->second.items);
  batches_.erase(entry);
  chooseFolderForBatch(std::move(items));
}

void OrvikHelper::chooseFolderForBatch(std::vector<SaveItem> items) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (items.empty()) return;
  // A batch that ends up with one item gets the ordinary save panel, where its name can be edited.
  if (items.size() == 1) {
    saveWithPanel(items.front().source, items.front().name, nullptr, std::move(items.front().hold));
    return;
  }
  if (panelOpen_) {
    panels_.raisePanel();
    return;
  }
  panelOpen_ = true;
  FolderPanelRequest request{"Choose a folder to save " + std::to_string(items.size()) + " files", "Save",
                             lastSaveDirectory()};
  panels_.showFolderPanel(request, [weak = lifetime_.weak(this), items = std::move(items)](
                                       const std::optional<fs::path>& chosen) mutable {
    if (auto* self = weak.get()) self->onFolderPanelEnded(std::move(items), chosen);
  });
}

void OrvikHelper::onFolderPanelEnded(std::vector<SaveItem> items, const std::optional<fs::path>& chosen) {
  panelOpen_ = false;
  if (!chosen || chosen->empty()) return;
  rememberFolder(*chosen);
  // Names come from the page: only their last component counts, so every
  // file lands in the chosen folder. One task keeps the batch's order.
  copies_.post([folder = *chosen, items = std::move(items)]() mutable {
    for (const auto& item : items) {
      (void)copyFileUnderFreeName(item.source, folder, FileSecurity::sanitizedFileName(item.name));
    }
    // Releases the holds only after the last copy.
    items.clear();
  });
}

std::optional<fs::path> OrvikHelper::shareImage(const std::string& data, std::string_view fileName,
                                                const std::optional<std::string>& text) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!sharing_.menu) return std::nullopt;
  gchar* uuid = g_uuid_string_random();
  // A folder of its own for each share lets the file keep its plain name without colliding with an
  // earlier one.
  const fs::path folder = sharing_.stagingRoot / (std::string("OrvikShare-") + uuid);
  g_free(uuid);
  const std::string name = FileSecurity::sanitizedFileName(fileName);
  const fs::path file = folder / name;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !platform::writeFileAtomically(file, data)) {
    fs::remove_all(folder, error);
    return std::nullopt;
  }
  ShareMenuActions actions;
  // Captures the image data itself, so copying does not depend on the staged file.
  actions.copyImage = [clipboard = sharing_.clipboard, data, text] {
    if (clipboard && !clipboard->writeImage(data, text)) nativeLog("[Share] the shared file is not an image");
  };
  actions.openWith = [menu = sharing_.menu, file] { menu->chooseApplication(file); };
  actions.saveAs = [weak = lifetime_.weak(this), file, name] {
    if (auto* self = weak.get()) self->saveWithPanel(file, name);
  };
  // If the menu does not appear, nothing will use the staged file, so its folder is removed. On
  // success the folder stays, because the menu's actions read the file later.
  if (!sharing_.menu->present(std::move(actions))) {
    fs::remove_all(folder, error);
    return std::nullopt;
  }
  return file;
}

void OrvikHelper::rememberFolder(const fs::path& folder) {
  if (!folder.empty()) defaults_.setString(kLastDirectoryKey, folder.string());
}

}  // namespace orvik
