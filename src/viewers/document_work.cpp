#include "viewers/document_work.h"

#include "platform/dispatch/serial_queue.h"

namespace orvik {

DocumentWork::DocumentWork() = default;

DocumentWork::~DocumentWork() = default;

platform::SerialQueue& DocumentWork::worker() {
  if (!worker_) worker_ = std::make_unique<platform::SerialQueue>("com.orvik.documentPages");
  return *worker_;
}

std::shared_ptr<std::atomic<bool>> DocumentWork::stopPictureWork() {
  if (pictureWorkStop_) pictureWorkStop_->store(true);
  pictureWorkStop_ = std::make_shared<std::atomic<bool>>(false);
  return pictureWorkStop_;
}

}  // namespace orvik
