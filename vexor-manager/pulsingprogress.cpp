#include "pulsingprogress.h"

CPulsingProgressDialog::CPulsingProgressDialog(const wxString& title, const wxString& message, wxWindow* parent)
    : wxProgressDialog(title, message, 100, parent, wxPD_APP_MODAL | wxPD_ELAPSED_TIME), m_pulseTimer(this) {
  // The message stays as given: an empty one leaves it unchanged.
  Pulse(wxEmptyString);
  ++m_pulses;
  Bind(wxEVT_TIMER, &CPulsingProgressDialog::OnPulseTimer, this, m_pulseTimer.GetId());
  m_pulseTimer.Start(kPulseMs);
}

CPulsingProgressDialog::~CPulsingProgressDialog() { m_pulseTimer.Stop(); }

bool CPulsingProgressDialog::Destroy() {
  // Deletion waits for idle time; the gauge stops now.
  m_pulseTimer.Stop();
  return wxProgressDialog::Destroy();
}

void CPulsingProgressDialog::OnPulseTimer(wxTimerEvent&) {
  Pulse(wxEmptyString);
  ++m_pulses;
}
