/*
 * Shows the picker's entries as buttons in a modal window and reports its opening and closing to
 * the picker. Choosing a device, cancelling or closing the window all hide it, and hiding runs
 * finish(). OutputPickerDialogSlot owns the dialog and ignores a request to open while one is
 * shown.
 */
#include "calls/screens/output_device_picker_dialog.h"

#include <gtkmm/label.h>

#include "platform/dispatch/task_queue.h"

namespace orvik {

OutputDevicePickerDialog::OutputDevicePickerDialog(OutputDevicePicker& picker, Gtk::Window* parent)
    : picker_(picker) {
  set_title(OutputDevicePicker::kTitle);
  set_name("output-device-picker");
  set_modal(true);
  set_resizable(false);
  set_hide_on_close(true);
  if (parent) set_transient_for(*parent);
  box_.set_margin(18);

  auto* title = Gtk::make_managed<Gtk::Label>(OutputDevicePicker::kTitle);
  title->add_css_class("title-3");
  box_.append(*title);
  auto* message = Gtk::make_managed<Gtk::Label>(OutputDevicePicker::kMessage);
  message->set_wrap(true);
  message->set_max_width_chars(40);
  box_.append(*message);

  picker_.presentedChanged(true);
  for (const OutputDeviceEntry& entry : picker_.entries()) {
    auto* button = Gtk::make_managed<Gtk::Button>(entry.buttonText);
    button->set_name("output-device-" + std::to_string(entry.device.id));
    // The entry is copied because the list it comes from ends with this loop.
    button->signal_clicked().connect([this, entry] {
      picker_.select(entry);
      close();
    });
    box_.append(*button);
    buttons_.push_back(button);
  }
  auto* cancel = Gtk::make_managed<Gtk::Button>(OutputDevicePicker::kCancel);
  cancel->set_name("output-device-cancel");
  cancel->signal_clicked().connect([this] { close(); });
  box_.append(*cancel);
  buttons_.push_back(cancel);
  set_child(box_);

  signal_hide().connect([this] { finish(); });
}

OutputDevicePickerDialog::~OutputDevicePickerDialog() { finish(); }

void OutputDevicePickerDialog::finish() {
  // Both hiding and destruction come here; the first one reports the close, the other does
  // nothing.
  if (finished_) return;
  finished_ = true;
  picker_.presentedChanged(false);
  if (onClosed) onClosed();
}

OutputPickerDialogSlot::~OutputPickerDialogSlot() {
  // Destroying a dialog still open runs finish(), which would otherwise call back into this
  // half-destroyed slot.
  if (dialog_) dialog_->onClosed = nullptr;
}

void OutputPickerDialogSlot::open(OutputDevicePicker& picker, Gtk::Widget& screen) {
  if (shown_) return;
  shown_ = true;
  dialog_ = std::make_unique<OutputDevicePickerDialog>(picker, dynamic_cast<Gtk::Window*>(screen.get_root()));
  dialog_->onClosed = [this] {
    shown_ = false;
    // The dialog is inside its own close: it goes once that has returned.
    platform::mainQueue().post([alive = lifetime_.weak(this)] {
      // If open() ran again before this task, dialog_ already holds the new dialog and shown_ is
      // true, so it must stay.
      if (auto* self = alive.get(); self && !self->shown_) self->dialog_.reset();
    });
  };
  dialog_->present();
}

}  // namespace orvik
