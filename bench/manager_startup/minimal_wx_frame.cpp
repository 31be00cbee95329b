// The reference of the start-up benchmark: the least a wxGTK program with
// the manager's kind of main window does, a frame holding an HTML window
// with a short page, shown at once. Its time to the mapped window is what
// any such program pays for the toolkit itself.
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/wx.h>

namespace {

class CMinimalApp : public wxApp {
 public:
  bool OnInit() override {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Minimal wx frame", wxDefaultPosition, wxSize(600, 500));
    wxHtmlWindow* page = new wxHtmlWindow(frame);
    page->SetPage("<html><body><h3>Reference</h3><p>A frame with an HTML window.</p></body></html>");
    frame->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(CMinimalApp);
