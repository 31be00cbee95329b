#pragma once

#include <wx/progdlg.h>
#include <wx/timer.h>

// The progress dialog of a worker job whose length nobody knows (an RSA key
// pair on the device, the daemon's certificate request): application-modal,
// no cancel button, the elapsed time shown. A GTK gauge moves one step per
// pulse, so a timer on the main thread pulses it for as long as the dialog
// stands; the job's end destroys it.
class CPulsingProgressDialog : public wxProgressDialog {
 public:
  CPulsingProgressDialog(const wxString& title, const wxString& message, wxWindow* parent);
  ~CPulsingProgressDialog() override;

  bool Destroy() override;
  // Pulses so far (the first one in the constructor).
  int Pulses() const { return m_pulses; }

  static constexpr int kPulseMs = 100;

 private:
  void OnPulseTimer(wxTimerEvent& event);

  wxTimer m_pulseTimer;
  int m_pulses = 0;
};
