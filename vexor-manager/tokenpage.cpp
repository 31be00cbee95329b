/*
 * Renders a token's information record as an HTML table. The fixed-width fields are first cut to
 * text by one shared routine, versions, flags and lengths are formatted, and every row then goes
 * through AddDeviceProperty, where the escaping happens. Rows are appended to the caller's string,
 * so what it already holds stays in front.
 */
#include "tokenpage.h"

#include <wx/intl.h>

#include "htmltext.h"

namespace {

// Stops at the first blank, after `length` bytes, and with stopAtNul at a NUL.
std::wstring fieldText(const unsigned char* text, unsigned long length, bool stopAtNul) {
  std::wstring result;
  for (unsigned long i = 0; i < length; ++i) {
    if (text[i] == ' ' || (stopAtNul && text[i] == 0)) break;
    // Each byte is widened by itself, with no UTF-8 decoding: the two bytes C3 A9 give two
    // characters.
    result += static_cast<wchar_t>(text[i]);
  }
  return result;
}

// Stops at NUL as well, because vCutSerialNumber puts NULs into the serial number; "123", NUL,
// blanks would otherwise keep the NUL as a fourth character.
wxString fieldValue(const unsigned char* text, unsigned long length) { return wxString(fieldText(text, length, true)); }

// The parts are plain numbers without zero padding, so major 2 and minor 5 give "2.5".
wxString version(const CK_VERSION& v) { return wxString::Format("%d.%d", int(v.major), int(v.minor)); }

}  // namespace

void AddDeviceProperty(wxString& html, const wxString& name, const wxString& value) {
  html += "<tr><td>" + EscapeHtml(name) + "</td><td><b>" + EscapeHtml(value) + "</b></td></tr>";
}

void AddDeviceBoolProperty(wxString& html, const wxString& name, unsigned long flag) {
  AddDeviceProperty(html, name, flag ? _("Yes") : _("No"));
}

// A NUL does not end the text here: it is copied like other bytes, and a field without a blank
// yields all `length` characters.
std::wstring spaceEncodedToString(unsigned char* text, unsigned long length) { return fieldText(text, length, false); }

wxString& CreateTokenInfoHtml(wxString& html, CK_TOKEN_INFO* info) {
  html += "<table>";
  AddDeviceProperty(html, _("Serial Number:"), fieldValue(info->serialNumber, sizeof info->serialNumber));
  AddDeviceProperty(html, _("Manufacturer:"), fieldValue(info->manufacturerID, sizeof info->manufacturerID));
  AddDeviceProperty(html, _("Model:"), fieldValue(info->model, sizeof info->model));
  AddDeviceProperty(html, _("Label:"), fieldValue(info->label, sizeof info->label));
  AddDeviceProperty(html, _("Firmware Version:"), version(info->firmwareVersion));
  AddDeviceProperty(html, _("Hardware Version:"), version(info->hardwareVersion));
  // The mask leaves either 0 or the flag's own bit, which need not be 1; the row tests only for
  // non-zero.
  AddDeviceBoolProperty(html, _("HW Random Number Generator:"), info->flags & CKF_RNG);
  AddDeviceBoolProperty(html, _("Initialized:"), info->flags & CKF_TOKEN_INITIALIZED);
  AddDeviceBoolProperty(html, _("Wrong Security Officer PIN entered:"), info->flags & CKF_SO_PIN_COUNT_LOW);
  AddDeviceBoolProperty(html, _("Security Officer PIN locked:"), info->flags & CKF_SO_PIN_LOCKED);
  AddDeviceBoolProperty(html, _("User PIN Initialized:"), info->flags & CKF_USER_PIN_INITIALIZED);
  AddDeviceBoolProperty(html, _("Wrong user PIN entered:"), info->flags & CKF_USER_PIN_COUNT_LOW);
  AddDeviceBoolProperty(html, _("User PIN locked:"), info->flags & CKF_USER_PIN_LOCKED);
  // "%d" as the page has always shown them (an unavailable length shows -1).
  AddDeviceProperty(html, _("Maximum PIN length:"), wxString::Format("%d", static_cast<int>(info->ulMaxPinLen)));
  AddDeviceProperty(html, _("Minimum PIN length:"), wxString::Format("%d", static_cast<int>(info->ulMinPinLen)));
  html += "</table>";
  return html;
}
