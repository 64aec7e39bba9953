/*
 * Runs isAttachmentDisposition over a table of header values: the type before the first semicolon
 * decides, in any letter case and with blanks around it, while a filename or a longer word holding
 * "attachment" does not count.
 */
#include "web/navigation/download_refusal.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(DownloadRefusal, AnAttachmentIsToldByItsDispositionTypeHoweverWritten) {
  struct Case {
    const char* value;
    bool attachment;
  };
  const Case cases[] = {
      {"attachment", true},
      {"attachment; filename=\"statement.txt\"", true},
      {"  ATTACHMENT ;filename=x.desktop", true},
      {"Attachment\t", true},
      {"inline; filename=\"x.txt\"", false},
      {"inline", false},
      {"", false},
      {";attachment", false},
      {"attachments", false},
      {"attachment-like; x=1", false},
      {"inline; filename=\"attachment\"", false},
      // A repeated header joined with commas: any value asking for one counts.
      {"inline, attachment; filename=a.sh", true},
      {"attachment, inline", true},
  };
  // The quotes make an empty value or outer blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(isAttachmentDisposition(c.value), c.attachment) << '"' << c.value << '"';
}

}  // namespace
}  // namespace orvik
