// Names and tooltips for controls whose text does not say what they are, as screen readers read them.
#include "window/Accessibility.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace
{
#ifdef __WXGTK__
void nameWidget(GtkWidget* widget, const wxString& name)
{
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_name(accessible, name.utf8_str());
    // The part that takes the focus (a combo box's entry, a log's text view) is the one read.
    if (GTK_IS_BIN(widget))
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
            nameWidget(child, name);
}

void nameWindow(wxWindow* window, const wxString& name)
{
    if (auto* widget = static_cast<GtkWidget*>(window->GetHandle()))
        nameWidget(widget, name);
    // Trees and lists drawn by the toolkit take the focus in a window of their own inside.
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            nameWindow(child, name);
}
#endif
} // namespace

void describeControl(wxWindow* control, const wxString& name, const wxString& tooltip)
{
    // The pointer rests on the inner window of a tree or list, not on its frame.
    control->SetToolTip(tooltip);
    for (wxWindow* child : control->GetChildren())
        if (!child->IsTopLevel())
            child->SetToolTip(tooltip);
#ifdef __WXGTK__
    nameWindow(control, name);
#endif
}

wxString accessibleName(wxWindow* control)
{
#ifdef __WXGTK__
    if (auto* widget = static_cast<GtkWidget*>(control->GetHandle()))
        if (AtkObject* accessible = gtk_widget_get_accessible(widget))
            if (const char* name = atk_object_get_name(accessible))
                return wxString::FromUTF8(name);
#endif
    return wxString();
}
