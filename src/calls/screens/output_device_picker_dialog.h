// The output-device picker's dialog: "Audio Output", one button per output
// device (the current one first, marked), "Cancel", and the message that the
// choice applies at once. It tells its OutputDevicePicker when it opens and
// closes, by a button or by the window's close.
//
// A call screen holds its dialog in an OutputPickerDialogSlot:
//
//   outputDialog_.open(picker, *this);   // over this screen's window
//
// Owner: the call view that opened it. THREAD-SAFETY: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "calls/screens/output_device_picker.h"
#include "platform/base/lifetime_token.h"

namespace orvik {

class OutputDevicePickerDialog : public Gtk::Window {
 public:
  // `parent` may be null.
  OutputDevicePickerDialog(OutputDevicePicker& picker, Gtk::Window* parent);
  ~OutputDevicePickerDialog() override;

  // The device buttons, top to bottom, then Cancel.
  std::vector<Gtk::Button*> buttons() const { return buttons_; }
  std::function<void()> onClosed;

 private:
  void finish();

  OutputDevicePicker& picker_;
  Gtk::Box box_{Gtk::Orientation::VERTICAL, 8};
  std::vector<Gtk::Button*> buttons_;
  bool finished_ = false;
};

// A call screen's one output-picker dialog: opened over the screen's window
// unless one is shown, and dropped once its own close has returned. Goes
// before the picker it was opened with.
class OutputPickerDialogSlot {
 public:
  OutputPickerDialogSlot() = default;
  ~OutputPickerDialogSlot();
  OutputPickerDialogSlot(const OutputPickerDialogSlot&) = delete;
  OutputPickerDialogSlot& operator=(const OutputPickerDialogSlot&) = delete;

  void open(OutputDevicePicker& picker, Gtk::Widget& screen);
  bool isShown() const { return shown_; }
  // The open dialog, if any.
  OutputDevicePickerDialog* dialog() const { return dialog_.get(); }

 private:
  bool shown_ = false;
  std::unique_ptr<OutputDevicePickerDialog> dialog_;
  platform::LifetimeToken lifetime_;  // last
};

}  // namespace orvik
