// What a read gives, whatever its format: how it ended, the document when
// it was read whole, and what it cost.
// May include: the model and the read wing's own values (read_status.h,
// read_work.h).
// THREAD-SAFETY: plain values.
#pragma once

#include <utility>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/read_status.h"
#include "viewers/rich_text/read/read_work.h"

namespace orvik::richtext {

struct ReadResult {
  ReadResult() = default;
  ReadResult(ReadStatus status_, Document document_ = {}, ReadWork work_ = {})
      : status(status_), document(std::move(document_)), work(work_) {}

  ReadStatus status = ReadStatus::malformed;
  Document document;  // empty unless ok
  ReadWork work;
};

}  // namespace orvik::richtext
