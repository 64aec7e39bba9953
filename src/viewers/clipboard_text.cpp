/*
 * Offers text on the clipboard before the text has to exist. The provider and the caller share one
 * ClipboardText; each paste becomes a task with a Write, which waits until finish() supplies the
 * text. From then on writeNext() and wrote() call each other, one chunk at a time, until the text
 * is out or the stream fails.
 */
#include "viewers/clipboard_text.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

namespace orvik::viewers {

constexpr const char* kTextMime = "text/plain;charset=utf-8";

// The task owns this object as its task data, and the object holds the task's creation reference.
// Every path that returns a result drops that reference, after which the Write must not be
// touched.
struct ClipboardText::Write {
  GTask* task;  // holds the provider, the stream and the cancellable
  GOutputStream* stream;
  std::shared_ptr<ClipboardText> text;
  std::size_t written = 0;
};

namespace {

struct OrvikClipboardText {
  GdkContentProvider parent;
  // A pointer, because GObject allocates the instance without running C++ constructors; finalize
  // deletes it.
  std::shared_ptr<ClipboardText>* text;
};
struct OrvikClipboardTextClass {
  GdkContentProviderClass parent;
};

GType orvik_clipboard_text_get_type();
G_DEFINE_TYPE(OrvikClipboardText, orvik_clipboard_text, GDK_TYPE_CONTENT_PROVIDER)

void orvik_clipboard_text_init(OrvikClipboardText* self) { self->text = nullptr; }

void orvik_clipboard_text_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvikClipboardText*>(object);
  delete self->text;
  G_OBJECT_CLASS(orvik_clipboard_text_parent_class)->finalize(object);
}

GdkContentFormats* refFormats(GdkContentProvider*) {
  const char* mimes[] = {kTextMime};
  return gdk_content_formats_new(mimes, 1);
}

void writeNext(ClipboardText::Write* write);

void freeWrite(gpointer data) {
  auto* write = static_cast<ClipboardText::Write*>(data);
  g_object_unref(write->stream);
  delete write;
}

void wrote(GObject* source, GAsyncResult* result, gpointer data) {
  auto* write = static_cast<ClipboardText::Write*>(data);
  GError* error = nullptr;
  const gssize count = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, &error);
  if (count < 0) {
    GTask* task = write->task;
    g_task_return_error(task, error);
    g_object_unref(task);
    return;
  }
  // A stream may take fewer bytes than offered, so the next chunk starts after the count really
  // written.
  write->written += std::size_t(count);
  writeNext(write);
}

void writeNext(ClipboardText::Write* write) {
  GTask* task = write->task;
  const std::string& text = write->text->text();
  // Empty text ends here at once, without a write.
  if (write->written >= text.size()) {
    // GTK closes the stream, asynchronously, once the task says it is done.
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
    return;
  }
  const std::size_t count = std::min(kClipboardChunkBytes, text.size() - write->written);
  g_output_stream_write_async(write->stream, text.data() + write->written, count, g_task_get_priority(task),
                              g_task_get_cancellable(task), wrote, write);
}

void writeMimeTypeAsync(GdkContentProvider* provider, const char* mime, GOutputStream* stream, int priority,
                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<OrvikClipboardText*>(provider);
  GTask* task = g_task_new(provider, cancellable, callback, data);
  g_task_set_priority(task, priority);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(writeMimeTypeAsync));
  if (g_strcmp0(mime, kTextMime) != 0 || !self->text) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Cannot provide contents as “%s”", mime);
    g_object_unref(task);
    return;
  }
  // The stream gets its own reference, which freeWrite() releases with the task.
  auto* write = new ClipboardText::Write{task, G_OUTPUT_STREAM(g_object_ref(stream)), *self->text, 0};
  g_task_set_task_data(task, write, freeWrite);
  write->text->startOrWait(write);
}

gboolean writeMimeTypeFinish(GdkContentProvider*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

void orvik_clipboard_text_class_init(OrvikClipboardTextClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_clipboard_text_finalize;
  auto* provider = GDK_CONTENT_PROVIDER_CLASS(klass);
  provider->ref_formats = refFormats;
  provider->write_mime_type_async = writeMimeTypeAsync;
  provider->write_mime_type_finish = writeMimeTypeFinish;
}

}  // namespace

std::shared_ptr<ClipboardText> ClipboardText::offer(GdkClipboard* clipboard) {
  auto text = std::make_shared<ClipboardText>();
  auto* provider = static_cast<OrvikClipboardText*>(g_object_new(orvik_clipboard_text_get_type(), nullptr));
  provider->text = new std::shared_ptr<ClipboardText>(text);
  gdk_clipboard_set_content(clipboard, GDK_CONTENT_PROVIDER(provider));
  // The clipboard took its own reference, so the one from creation is dropped.
  g_object_unref(provider);
  return text;
}

void ClipboardText::offer(GdkClipboard* clipboard, std::string text) { offer(clipboard)->finish(std::move(text)); }

void ClipboardText::finish(std::string text) {
  // The first text stays: running writes read directly from its memory, so replacing it would pull
  // that away.
  if (text_) return;
  text_ = std::move(text);
  // The list is emptied before the loop, so the loop runs over a copy that nothing else can
  // change.
  for (auto* write : std::exchange(waiting_, {})) writeNext(write);
}

void ClipboardText::startOrWait(Write* write) {
  if (text_) {
    writeNext(write);
  } else {
    waiting_.push_back(write);
  }
}

}  // namespace orvik::viewers
