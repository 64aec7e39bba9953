// What the document viewer's window and its viewers share for the work done
// off GTK's thread: one serial worker ("com.orvik.documentPages"), made when
// a document first needs it, that opens and draws a PDF's pages, reads rich
// text and decodes pictures and previews; the number of the document the
// window is about, which a new open, a close and a PDF's start move on, so
// that work finished for an earlier document is dropped when it comes back;
// and the flag that stops an earlier document's picture work.
// The worker is serial: a document opened behind a heavy one waits only
// until the heavy one's work sees its stop flag.
// Owned by the window, which outlives its viewers; they hold it by reference.
// THREAD-SAFETY: GTK's thread. The worker's tasks take copies of the number
// and the flag, never this object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvik {
namespace platform {
class SerialQueue;
}  // namespace platform

class DocumentWork {
 public:
  DocumentWork();
  ~DocumentWork();
  DocumentWork(const DocumentWork&) = delete;
  DocumentWork& operator=(const DocumentWork&) = delete;

  // The worker, made by the first call.
  platform::SerialQueue& worker();

  // The document's number: work begun under another is stale.
  std::uint64_t generation() const { return generation_; }
  // From now on, work begun before is for an earlier document.
  void nextGeneration() { ++generation_; }

  // The flag the current document's picture work stops at.
  const std::shared_ptr<std::atomic<bool>>& pictureWorkStop() const { return pictureWorkStop_; }
  // Stops the picture work of the document before (closed or replaced) and
  // returns the flag for the next one's.
  std::shared_ptr<std::atomic<bool>> stopPictureWork();

 private:
  std::unique_ptr<platform::SerialQueue> worker_;
  std::shared_ptr<std::atomic<bool>> pictureWorkStop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t generation_ = 0;
};

}  // namespace orvik
