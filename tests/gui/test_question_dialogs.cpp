// The job's question dialogs on their own: what they show, their default and
// escape buttons, the keyboard, and the password field that can show its text.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "window/QuestionDlgs.h"
#include "gui_support.h"

namespace
{
// Only the existing file has a known size and time, so one dialog covers both the described and
// the "unknown" labels.
OverwriteQuestion sampleQuestion()
{
    OverwriteQuestion question;
    question.path = "/dest/photos/2021/beach.jpg";
    question.relative = "photos/2021/beach.jpg";
    question.existing = {1234567, 1577934245};
    // With -1 for size and time, the dialog must print "unknown" rather than format the number.
    question.incoming = {-1, -1};
    return question;
}
} // namespace

TEST(OverwriteDialog, ShowsBothFilesAndSkipsByDefault)
{
    OverwriteDlg dialog(nullptr, sampleQuestion());
    EXPECT_EQ(dialog.getHeadline()->GetLabel(), "'photos/2021/beach.jpg' already exists in the destination.");
    // The expected text comes from the same helpers, so this checks that the right value reaches
    // the right label, not how sizes or times are worded.
    EXPECT_EQ(dialog.getExistingSize()->GetLabel(), describeSize(1234567));
    EXPECT_EQ(dialog.getExistingTime()->GetLabel(), describeTime(1577934245));
    EXPECT_EQ(dialog.getIncomingSize()->GetLabel(), "unknown");
    EXPECT_EQ(dialog.getIncomingTime()->GetLabel(), "unknown");
    EXPECT_FALSE(dialog.getApplyToAllCheck()->IsChecked());
    EXPECT_EQ(dialog.GetDefaultItem(), dialog.getSkipButton());
    EXPECT_EQ(dialog.GetEscapeId(), OverwriteDlg::ID_SKIP);
    // Every control gets the room it asks for.
    for (wxWindow* child : dialog.GetChildren())
        EXPECT_GE(child->GetSize().GetWidth(), child->GetBestSize().GetWidth()) << child->GetLabel();

    // wxID_CANCEL belongs to none of the three buttons, yet it must map to Skip: a dialog that is
    // merely dismissed leaves the file alone and does not cancel the job.
    const struct
    {
        int id;
        OverwriteAnswer answer;
    } answers[] = {{OverwriteDlg::ID_REPLACE, OverwriteAnswer::Replace},
                   {OverwriteDlg::ID_SKIP, OverwriteAnswer::Skip},
                   {OverwriteDlg::ID_CANCEL_JOB, OverwriteAnswer::CancelJob},
                   {wxID_CANCEL, OverwriteAnswer::Skip}};
    for (const auto& a : answers)
        EXPECT_EQ(OverwriteDlg::answerFor(a.id), a.answer) << a.id;
}

// Real modal runs: each button ends the dialog with its answer, Enter and Escape skip.
TEST(OverwriteDialog, ButtonsAndKeys)
{
    OverwriteDlg replace(nullptr, sampleQuestion());
    EXPECT_EQ(showModalThen(replace, [&] { click(replace.getReplaceButton()); }), OverwriteDlg::ID_REPLACE);
    OverwriteDlg cancelJob(nullptr, sampleQuestion());
    EXPECT_EQ(showModalThen(cancelJob, [&] { click(cancelJob.getCancelJobButton()); }), OverwriteDlg::ID_CANCEL_JOB);
    // Enter goes through the default item and Escape through the escape id, two separate settings
    // that must both lead to ID_SKIP.
    for (const int key : {WXK_RETURN, WXK_ESCAPE})
    {
        OverwriteDlg dialog(nullptr, sampleQuestion());
        // The simulator sends key presses to whichever window has the focus, so the dialog must be
        // up and active when the lambda runs.
        wxUIActionSimulator keyboard;
        EXPECT_EQ(showModalThen(dialog, [&] { keyboard.Char(key); }), OverwriteDlg::ID_SKIP) << key;
    }
}

TEST(PasswordDialog, AsksForTheArchiveAndCanShowTheText)
{
    // The flag alone decides whether the wrong-password line shows; the prompt drops the directory
    // from the path.
    PasswordDlg first(nullptr, PasswordQuestion{"/data/film.part1.rar", false});
    EXPECT_EQ(first.getPrompt()->GetLabel(), "Enter the password for film.part1.rar");
    EXPECT_FALSE(first.getWrongLine()->IsShown());
    EXPECT_TRUE(first.getHiddenText()->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(first.getShowCheck()->IsChecked());

    PasswordDlg again(nullptr, PasswordQuestion{"/data/film.part1.rar", true});
    EXPECT_TRUE(again.getWrongLine()->IsShown());
    EXPECT_EQ(again.getWrongLine()->GetLabel(), "Wrong password for film.part1.rar");

    // What is typed survives showing and hiding it.
    again.getHiddenText()->ChangeValue("s3cret");
    // SetValue changes the box without sending wxEVT_CHECKBOX, so the event is built and processed
    // by hand to run the dialog's handler.
    again.getShowCheck()->SetValue(true);
    wxCommandEvent toggled(wxEVT_CHECKBOX, again.getShowCheck()->GetId());
    toggled.SetInt(1);
    again.getShowCheck()->GetEventHandler()->ProcessEvent(toggled);
    EXPECT_TRUE(again.getShownText()->IsShown());
    EXPECT_FALSE(again.getHiddenText()->IsShown());
    EXPECT_EQ(again.getShownText()->GetValue(), "s3cret");
    // ChangeValue sends no text event, so password() has to give the edited text without being
    // notified of the change.
    again.getShownText()->ChangeValue("s3cret2");
    EXPECT_EQ(again.password(), "s3cret2");
    again.getShowCheck()->SetValue(false);
    // The event object is reused, so its checked state must go back to 0 to match the box.
    toggled.SetInt(0);
    again.getShowCheck()->GetEventHandler()->ProcessEvent(toggled);
    EXPECT_TRUE(again.getHiddenText()->IsShown());
    // The edit made while the text was visible must survive hiding: "s3cret2", not the earlier
    // "s3cret".
    EXPECT_EQ(again.password(), "s3cret2");

    // Enter confirms, Escape cancels.
    for (const auto& [key, id] : {std::pair{WXK_RETURN, wxID_OK}, std::pair{WXK_ESCAPE, wxID_CANCEL}})
    {
        PasswordDlg dialog(nullptr, PasswordQuestion{"/data/a.zip", false});
        wxUIActionSimulator keyboard;
        // Nothing is typed first, so Enter is expected to give wxID_OK even with an empty
        // password.
        EXPECT_EQ(showModalThen(dialog, [&] { keyboard.Char(key); }), id) << key;
    }
}
