/*
 * Serves the program's clipboard content to GTK through a GObject content provider that shares
 * ownership of a ClipboardContent. GTK asks the provider for its formats, then for a texture or
 * for bytes of one MIME type; a byte request becomes a GTask with a Write as its task data. The
 * Write alternates between writeNext and wrote until the bytes are out, or waits in the content
 * until finish brings the text. Content is filled in before a picture is offered, but may be
 * completed afterwards for text.
 */
#include "platform/clipboard/clipboard_content.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/clipboard/clipboard_transfers_x11.h"

namespace orvik::platform {

constexpr const char* kTextMime = "text/plain;charset=utf-8";
constexpr const char* kPngMime = "image/png";

// One paste in progress. It is its task's data, so it lives until the task's last reference goes,
// and it must not be touched after that. Its share of the content keeps the bytes alive when the
// clipboard moves on to another copy mid-paste.
struct ClipboardContent::Write {
  GTask* task;  // holds the provider, the stream and the cancellable
  GOutputStream* stream;
  std::shared_ptr<ClipboardContent> content;
  const std::string* bytes = nullptr;  // none yet: the text is still being made
  std::size_t written = 0;
};

namespace {

struct OrvikClipboardContent {
  GdkContentProvider parent;
  // A pointer, because GObject allocates the instance as raw memory and runs no C++ constructor or
  // destructor on it; finalize does the delete.
  std::shared_ptr<ClipboardContent>* content;
};
struct OrvikClipboardContentClass {
  GdkContentProviderClass parent;
};

GType orvik_clipboard_content_get_type();
G_DEFINE_TYPE(OrvikClipboardContent, orvik_clipboard_content, GDK_TYPE_CONTENT_PROVIDER)

void orvik_clipboard_content_init(OrvikClipboardContent* self) { self->content = nullptr; }

void orvik_clipboard_content_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvikClipboardContent*>(object);
  delete self->content;
  G_OBJECT_CLASS(orvik_clipboard_content_parent_class)->finalize(object);
}

// Text is listed even before finish has brought it, so a program can ask early and be made to
// wait. The null checks cover a provider that has no content attached yet.
GdkContentFormats* refFormats(GdkContentProvider* provider) {
  auto* self = reinterpret_cast<OrvikClipboardContent*>(provider);
  GdkContentFormatsBuilder* builder = gdk_content_formats_builder_new();
  if (self->content && (*self->content)->texture()) gdk_content_formats_builder_add_gtype(builder, GDK_TYPE_TEXTURE);
  if (self->content && (*self->content)->png()) gdk_content_formats_builder_add_mime_type(builder, kPngMime);
  if (self->content && (*self->content)->offersText()) gdk_content_formats_builder_add_mime_type(builder, kTextMime);
  return gdk_content_formats_builder_free_to_formats(builder);
}

// Only the texture is handed over as a value; anything else goes to the parent class, which
// reports it as unsupported.
gboolean getValue(GdkContentProvider* provider, GValue* value, GError** error) {
  auto* self = reinterpret_cast<OrvikClipboardContent*>(provider);
  GdkTexture* texture = self->content ? (*self->content)->texture() : nullptr;
  if (texture && G_VALUE_HOLDS(value, GDK_TYPE_TEXTURE)) {
    g_value_set_object(value, texture);
    return TRUE;
  }
  return GDK_CONTENT_PROVIDER_CLASS(orvik_clipboard_content_parent_class)->get_value(provider, value, error);
}

void writeNext(ClipboardContent::Write* write);

void freeWrite(gpointer data) {
  auto* write = static_cast<ClipboardContent::Write*>(data);
  g_object_unref(write->stream);
  delete write;
}

void wrote(GObject* source, GAsyncResult* result, gpointer data) {
  auto* write = static_cast<ClipboardContent::Write*>(data);
  GError* error = nullptr;
  const gssize count = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, &error);
  if (count < 0) {
    GTask* task = write->task;
    g_task_return_error(task, error);
    g_object_unref(task);
    return;
  }
  // An asynchronous write may take fewer bytes than it was given, so the position moves by what
  // was really written.
  write->written += std::size_t(count);
  // Go on from the main loop, not from inside the stream's completion: GTK's
  // X11 stream holds its write as pending until that returns, and a close
  // asked for before then aborts the program.
  g_idle_add_full(
      g_task_get_priority(write->task),
      +[](gpointer data) -> gboolean {
        writeNext(static_cast<ClipboardContent::Write*>(data));
        return G_SOURCE_REMOVE;
      },
      write, nullptr);
}

// Needs write->bytes to be set. 100000 bytes go as 65536 and then 34464; the third call finds
// nothing left and completes the task. Empty text completes without a single write. Dropping the
// task's reference may free the Write, so nothing follows it.
void writeNext(ClipboardContent::Write* write) {
  GTask* task = write->task;
  const std::string& bytes = *write->bytes;
  if (write->written >= bytes.size()) {
    // GTK closes the stream, asynchronously, once the task says it is done.
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
    return;
  }
  const std::size_t count = std::min(kClipboardChunkBytes, bytes.size() - write->written);
  g_output_stream_write_async(write->stream, bytes.data() + write->written, count, g_task_get_priority(task),
                              g_task_get_cancellable(task), wrote, write);
}

void writeMimeTypeAsync(GdkContentProvider* provider, const char* mime, GOutputStream* stream, int priority,
                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<OrvikClipboardContent*>(provider);
  GTask* task = g_task_new(provider, cancellable, callback, data);
  g_task_set_priority(task, priority);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(writeMimeTypeAsync));
  const std::shared_ptr<ClipboardContent> content = self->content ? *self->content : nullptr;
  const bool text = content && content->offersText() && g_strcmp0(mime, kTextMime) == 0;
  const bool png = content && content->png() && g_strcmp0(mime, kPngMime) == 0;
  if (!text && !png) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Cannot provide contents as “%s”", mime);
    g_object_unref(task);
    return;
  }
  // The stream is referenced here and released by freeWrite. The Write is attached to the task
  // before any writing starts, since writeNext can complete the task at once.
  auto* write = new ClipboardContent::Write{task, G_OUTPUT_STREAM(g_object_ref(stream)), content, nullptr, 0};
  g_task_set_task_data(task, write, freeWrite);
  if (png) {
    write->bytes = content->png();
    writeNext(write);
  } else {
    content->startOrWait(write);
  }
}

gboolean writeMimeTypeFinish(GdkContentProvider*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void orvik_clipboard_content_class_init(OrvikClipboardContentClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_clipboard_content_finalize;
  auto* provider = GDK_CONTENT_PROVIDER_CLASS(klass);
  provider->ref_formats = refFormats;
  provider->get_value = getValue;
  provider->write_mime_type_async = writeMimeTypeAsync;
  provider->write_mime_type_finish = writeMimeTypeFinish;
}

// The provider gets its content before the clipboard sees it, because the formats are derived from
// that content. The clipboard keeps its own reference, so the one from g_object_new is dropped.
void setContent(GdkClipboard* clipboard, const std::shared_ptr<ClipboardContent>& content) {
  auto* provider = static_cast<OrvikClipboardContent*>(g_object_new(orvik_clipboard_content_get_type(), nullptr));
  provider->content = new std::shared_ptr<ClipboardContent>(content);
  serveClipboardToX11Programs(clipboard);
  gdk_clipboard_set_content(clipboard, GDK_CONTENT_PROVIDER(provider));
  g_object_unref(provider);
}

}  // namespace

ClipboardContent::~ClipboardContent() {
  if (texture_) g_object_unref(texture_);
}

std::shared_ptr<ClipboardContent> ClipboardContent::offer(GdkClipboard* clipboard) {
  auto content = std::make_shared<ClipboardContent>();
  setContent(clipboard, content);
  return content;
}

void ClipboardContent::offer(GdkClipboard* clipboard, std::string text) { offer(clipboard)->finish(std::move(text)); }

void ClipboardContent::offerPicture(GdkClipboard* clipboard, GdkTexture* texture, std::string png,
                                    std::optional<std::string> text) {
  auto content = std::make_shared<ClipboardContent>();
  content->texture_ = texture ? GDK_TEXTURE(g_object_ref(texture)) : nullptr;
  content->png_ = std::move(png);
  // Without text, text_ stays empty and finished() stays false, but no text is offered either, so
  // no paste waits for it.
  content->offersText_ = text.has_value();
  content->text_ = std::move(text);
  setContent(clipboard, content);
}

// Null when another process owns the clipboard, when it is empty, or when its provider is of
// another type; the type check must come before the cast.
std::shared_ptr<ClipboardContent> ClipboardContent::offeredBy(GdkClipboard* clipboard) {
  if (!gdk_clipboard_is_local(clipboard)) return nullptr;
  GdkContentProvider* provider = gdk_clipboard_get_content(clipboard);
  if (!provider || !G_TYPE_CHECK_INSTANCE_TYPE(provider, orvik_clipboard_content_get_type())) return nullptr;
  auto* ours = reinterpret_cast<OrvikClipboardContent*>(provider);
  return ours->content ? *ours->content : nullptr;
}

// Later calls are ignored, which also keeps the pointers into text_ held by running writes valid.
// text_ is set before anything is resumed, so a callback that registers another one has it run at
// once. Both lists are emptied before they are walked, so re-entry cannot disturb the loops.
void ClipboardContent::finish(std::string text) {
  if (text_) return;
  text_ = std::move(text);
  for (auto* write : std::exchange(waiting_, {})) {
    write->bytes = &*text_;
    writeNext(write);
  }
  for (auto& ready : std::exchange(whenFinished_, {})) ready();
}

void ClipboardContent::whenFinished(std::function<void()> ready) {
  if (text_) {
    ready();
  } else {
    whenFinished_.push_back(std::move(ready));
  }
}

void ClipboardContent::startOrWait(Write* write) {
  if (text_) {
    write->bytes = &*text_;
    writeNext(write);
  } else {
    // The bare pointer stays good while it waits: the task's reference is not given up until the
    // write ends.
    waiting_.push_back(write);
  }
}

}  // namespace orvik::platform
