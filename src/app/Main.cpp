#include "app/Main.h"

#include "app/About.h"
#include "app/BodyFile.h"
#include "app/CommandLine.h"
#include "app/DryRun.h"
#include "app/ExitStatus.h"
#include "app/MailCharset.h"
#include "app/MessageId.h"
#include "app/SendLog.h"
#include "app/Settings.h"
#include "kanji/Detect.h"
#include "kanji/Kanji.h"
#include "platform/Charset.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Regional.h"
#include "platform/TimeZone.h"
#include "smtp/Address.h"
#include "smtp/Failures.h"
#include "smtp/MailDate.h"
#include "smtp/ReplyReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

namespace quillo {

namespace {

// "Subject: " precedes the encoded subject on its first line.
constexpr std::size_t SubjectPrefixLength = 9;

struct TFailureTexts {
    const char* Box; // shown when the error switch is clear
    const char* Log; // logged when it is ticked
};

// The program's own texts, kept in UTF-8 and converted to the code page where shown; in the
// order of TFailureReport after None.
const TFailureTexts FailureTexts[] = {
    {"添付ﾌｧｲﾙが見当たりません", "添付ﾌｧｲﾙが見つからない"},
    {"接続失敗", "接続失敗"},
    {"送信失敗", "送信失敗"},
    {"切断失敗", "切断失敗"},
    {"送信失敗（本文は送信済み。応答がないまま切れたため、届いている可能性があります）",
     "送信失敗(本文送信後に応答なし: 届いている可能性あり)"},
};

} // namespace

TfrmMain::TfrmMain(Ui& AUi, std::vector<std::string> Args, const std::string& Folder)
    : TfrmMain(AUi, std::move(Args), SettingsPlaceIn(Folder)) {}

TfrmMain::TfrmMain(Ui& AUi, std::vector<std::string> Args, TSettingsPlace Place)
    : NMSMTP1(this), ui_(AUi), bodyCp_(SystemCodePage()), args_(std::move(Args)),
      place_(std::move(Place)) {
    // The client of a send run: port 25 until the settings say otherwise, no status reports,
    // base64 attachments, the recipient lists cleared after each mail, and plain us-ascii text
    // until the encoding step labels the body with its charset.
    NMSMTP1.Port = 25;
    NMSMTP1.ReportLevel = 0;
    NMSMTP1.EncodeType = uuMime;
    NMSMTP1.ClearParams = true;
    NMSMTP1.SubType = mtPlain;
    NMSMTP1.Charset = "us-ascii";
    NMSMTP1.OnSendStart = [this](TObject* Sender) { NMSMTP1SendStart(Sender); };
    // A name from a Windows archive or an older system is in Shift_JIS or EUC-JP whatever
    // the locale says; under a UTF-8 locale it is found out and made UTF-8, as a body is.
    NMSMTP1.OnAttachmentName = [](const std::string& Name) {
        const TCodePage& locale = SystemCodePage();
        if (locale.Kind != TCodePageKind::Utf8) return Name;
        std::string text = Name;
        kanji::TDetected found;
        std::size_t bad = 0;
        if (!kanji::DetectEncoding(text, locale, "auto", found, bad) ||
            found.Cp.Kind == TCodePageKind::Utf8)
            return Name;
        return kanji::ConvertUtf8(text, found.Cp);
    };
}

std::string TfrmMain::IniPath() const {
    return place_.IniPath;
}
std::string TfrmMain::LogPath() const {
    return place_.LogPath;
}

void TfrmMain::ReadSettings() {
    const TSettings read = ReadSettingsFile(place_, settings_);
    for (const std::string& warning : read.Warnings)
        ui_.Diagnostic(Printable(warning));
    edtHost.Text = read.Texts[0];
    edtUser.Text = read.Texts[1];
    edtAddress.Text = read.Texts[2];
    edtName.Text = read.Texts[3];
    edtBcc.Text = read.Texts[4];
    textsRead_ = read.Texts;
    chkErrWarn.Checked = read.ErrDlg;
    NMSMTP1.Port = read.Port;
    NMSMTP1.TimeOut = read.TimeOut;
    Charset = read.Charset;
    InputCharset = read.InputCharset;
    MaxSize = read.MaxSize;
    NMSMTP1.MaxAttachmentSize = MaxSize;
}

void TfrmMain::WriteSettings() {
    SettingsSaved = WriteSettingsFile(
        settings_, {edtHost.Text, edtUser.Text, edtAddress.Text, edtName.Text, edtBcc.Text},
        textsRead_, chkErrWarn.Checked, NMSMTP1.Port, SaveOnlyNewSettings, place_,
        SettingsSaveError);
}

void TfrmMain::Report(TFailureReport Failure) {
    if (Failure == TFailureReport::None) return;
    const TFailureTexts& t = FailureTexts[static_cast<int>(Failure) - 1];
    // Exactly one of the two: the log line, or the box.
    if (DryRun)
        ui_.Diagnostic(FromUtf8(t.Log));
    else if (chkErrWarn.Checked)
        WriteLog(FromUtf8(t.Log));
    else
        ui_.MessageBox(WithReason(FromUtf8(t.Box)), "Quillo", TMsgIcon::Error);
}

std::string TfrmMain::WithReason(const std::string& Text) {
    // On the console the reason has its own line already.
    if (reason_.empty() || !ui_.Graphical()) return Text;
    return Text + "\n\n" + reason_;
}

void TfrmMain::WriteLog(const std::string& Msg) {
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    std::string why;
    if (place_.Personal && !MakeFolders(FolderOfPath(LogPath()), why)) {
        ui_.Diagnostic("the send log " + LogPath() + " cannot be written: " + why);
        return;
    }
    // The line is lost as designed, but the reason goes to stderr for whoever reads it.
    if (!AppendLine(LogPath(), LogLine(DateTimeText(local, RegionalFormats()), args_, Msg), &why))
        ui_.Diagnostic("the send log " + LogPath() + " cannot be written: " + why);
}

namespace {

// A header text (the subject, a display name) read as a body is: bytes that are not text in
// the program's code page are found out (Shift_JIS, EUC-JP, ISO-2022-JP) and carried into it,
// or refused naming What, never sent as replacement characters.
std::string HeaderText(const std::string& Text, const std::string& What) {
    const TCodePage& cp = SystemCodePage();
    std::string text = Text;
    kanji::TDetected found;
    std::size_t bad = 0;
    if (!kanji::DetectEncoding(text, cp, "auto", found, bad)) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", bad < Text.size() ? Text[bad] & 0xFF : 0);
        throw EBodyUndecodable(
            What + " is not text in UTF-8, Shift_JIS, EUC-JP or ISO-2022-JP: " + "byte " + byte +
            " at offset " + std::to_string(bad) + " cannot be read; nothing was sent");
    }
    if (found.Cp.Name == cp.Name) return text;
    TCharsetConverter convert(cp.Name.c_str(), found.Cp.Name.c_str());
    std::string out;
    if (!convert.Ok() || convert.Append(text, out, "?", found.Cp) != 0)
        throw EBodyUndecodable(What + " is " + found.Name + " text that " + cp.Name +
                               " cannot carry; nothing was sent");
    return out;
}

} // namespace

void TfrmMain::DecodeBody(std::string& Body, bool Bom) {
    const std::string& arg = ParamStr(3);
    const bool automatic = kanji::InputCharsetAuto(InputCharset);
    kanji::TDetected found;
    std::size_t bad = 0;
    // A byte-order mark says UTF-8 as plainly as a file can.
    // An argument is in the program's code page; a file most likely in the system's.
    const TCodePage& likely = NamesBodyFile(arg) ? FileCodePage() : SystemCodePage();
    if (kanji::DetectEncoding(Body, likely, Bom && automatic ? "utf-8" : InputCharset, found,
                              bad)) {
        bodyCp_ = found.Cp;
        return;
    }
    const std::string what = !NamesBodyFile(arg) ? "the body argument"
                             : arg == "-f=-"     ? "the body on standard input"
                                                 : "the body file " + arg.substr(3);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", bad < Body.size() ? Body[bad] & 0xFF : 0);
    throw EBodyUndecodable(what + " is not text in " +
                           (automatic ? std::string("UTF-8, Shift_JIS, EUC-JP or ISO-2022-JP")
                                      : InputCharset + " (input_charset in " + IniPath() + ")") +
                           ": byte " + byte + " at offset " + std::to_string(bad + (Bom ? 3 : 0)) +
                           " cannot be read; nothing was sent");
}

void TfrmMain::Encode(std::string BodyText, TCharsetSetting Setting) {
    TPostMessage& msg = NMSMTP1.PostMessage;
    kanji::SetOption("j");

    // One charset for the whole message. The text's label follows it, in a multipart
    // message too; UTF-8 text goes in base64. The body is read in its own code page.
    std::string names;
    for (const TListMailbox& m : recipients_)
        names.append(RecipientName(m.Mailbox)).append(" ");
    kanji::TMailCharset charset = ChooseCharset(Setting, {edtName.Text, subject_, names});
    if (Setting == TCharsetSetting::Auto && charset == kanji::TMailCharset::Iso2022Jp &&
        !(bodyFile_ ? bodyFitsJis_ : kanji::FitsJis(BodyText, bodyCp_)))
        charset = kanji::TMailCharset::Utf8;
    const bool utf8 = charset == kanji::TMailCharset::Utf8;
    bodyCharset_ = utf8 ? "UTF-8" : "iso-2022-jp";
    NMSMTP1.Charset = bodyCharset_;
    NMSMTP1.TextBase64 = utf8;
    const auto convert = [utf8](std::string_view Text) {
        return utf8 ? kanji::ConvertUtf8(Text) : kanji::Convert(Text);
    };
    const TCodePage bodyCp = bodyCp_;
    const auto convertBody = [utf8, &bodyCp](std::string_view Text) {
        return utf8 ? kanji::ConvertUtf8(Text, bodyCp) : kanji::Convert(Text, bodyCp);
    };

    // The body goes through the line buffer: converted, then split into lines. The buffer
    // would give the text back with a CR LF added at the end where it has none; that is
    // done in place. The text is converted a stretch of whole lines at a time: every line
    // ends back in ASCII, so the stretches join to exactly the text converted whole, and a
    // large body is never held converted beside itself.
    msg.Body.Clear();
    if (bodyFile_) {
        // The same conversion, a stretch of whole lines at a time, as the client walks it.
        bodyFile_->Convert = [utf8, bodyCp](std::string_view Text) {
            return utf8 ? kanji::ConvertUtf8(Text, bodyCp) : kanji::Convert(Text, bodyCp);
        };
        msg.BodySource = bodyFile_;
    }
    if (!BodyText.empty() && !BodyText.ends_with("\r\n")) BodyText += "\r\n";
    constexpr std::size_t stretch = std::size_t{1} << 20;
    for (std::size_t at = 0; at < BodyText.size();) {
        std::size_t end = BodyText.size();
        if (end - at > stretch) {
            const std::size_t crlf = BodyText.find("\r\n", at + stretch);
            if (crlf != std::string::npos) end = crlf + 2;
        }
        Memo1.SetText(convertBody(std::string_view(BodyText).substr(at, end - at)));
        for (int i = 0; i < Memo1.Lines.Count(); ++i)
            msg.Body.Add(std::move(Memo1.Lines[i]));
        Memo1.Lines.Clear();
        at = end;
    }
    std::string().swap(BodyText);

    // Header texts are converted, then encoded to stand in their header line.
    msg.FromName = kanji::EncodeDisplayName(convert(edtName.Text), msg.FromAddress, charset);
    msg.Subject = kanji::EncodeHeader(convert(subject_), SubjectPrefixLength, charset);
    // Each entry's display name encoded; a list is folded before an entry that would run past
    // 78 columns, so many recipients never make a line too long to send.
    std::size_t column = 4; // "To: "
    for (int i = 0; i < msg.ToAddress.Count(); ++i) {
        const TListMailbox& m = recipients_[static_cast<std::size_t>(i)];
        std::string entry = m.Prefix + RecipientEntry(m.Mailbox, charset) + m.Suffix;
        const std::size_t firstLine = std::min(entry.find("\r\n"), entry.size());
        if (i > 0 && column + 1 + firstLine > 78) {
            // The client finds the address after a fold only inside "<...>".
            if (entry.find('<') == std::string::npos) entry = "<" + entry + ">";
            entry.insert(0, "\r\n ");
        } else if (i > 0) {
            column += 1; // the comma
        }
        const std::size_t lastBreak = entry.rfind("\r\n");
        column =
            lastBreak == std::string::npos ? column + entry.size() : entry.size() - lastBreak - 2;
        msg.ToAddress[i] = std::move(entry);
    }
}

void TfrmMain::NMSMTP1SendStart(TObject*) {
    // A multipart message keeps its header as assembled.
    if (bAttached) return;
    Memo1.Lines.Assign(NMSMTP1.FinalHeader);
    const int count = Memo1.Lines.Count();
    for (int i = 0; i < count; ++i) {
        // Case matters: only "Content-Type" exactly, as the first 12 characters.
        if (Memo1.Lines[i].size() >= 12 && Memo1.Lines[i].compare(0, 12, "Content-Type") == 0) {
            Memo1.Lines[i] = "Content-Type: text/plain; charset=" + bodyCharset_;
            break;
        }
    }
    NMSMTP1.FinalHeader.Assign(Memo1.Lines);
}

std::string TfrmMain::EnvelopeFault() {
    const std::string& argument = ParamStr(1);
    const std::string given = "the recipient \"" + Printable(argument) + "\" ";
    if (HoldsLineBreakOrNul(argument)) return given + "holds a CR, LF or NUL character";
    std::string why;
    if (!ParseAddressList(argument, recipients_, why))
        return given + "is not an address or a list of addresses: " + why;
    if (recipients_.empty()) return given + "holds no address";
    for (const TListMailbox& m : recipients_) {
        // One address is named by the argument; one of a list by itself.
        const std::string what =
            recipients_.size() == 1 ? given : "the recipient \"" + Printable(m.Address) + "\" ";
        const TEnvelopeCheck check = EnvelopeFaults(m.Address, m.Address);
        if (check.Fault == TEnvelopeFault::Character) return what + check.Why;
        if (check.Fault != TEnvelopeFault::None) return what + "is too long";
    }
    // The sender and the blind copy as the envelope will carry them.
    const struct {
        const char* What;
        std::string Value;   // as given
        std::string Address; // as it would stand between "<" and ">"
    } values[] = {
        {"sender address (address in quillo.ini)", edtAddress.Text, edtAddress.Text},
        {"blind copy (bcc in quillo.ini)", edtBcc.Text, ExtractAddressOf(edtBcc.Text)},
    };
    for (const auto& v : values) {
        const TEnvelopeCheck check = EnvelopeFaults(v.Value, v.Address);
        std::string fault;
        switch (check.Fault) {
        case TEnvelopeFault::None:
            continue;
        case TEnvelopeFault::LineBreakOrNul:
            fault = "holds a CR, LF or NUL character";
            break;
        case TEnvelopeFault::Character:
            fault = check.Why;
            break;
        case TEnvelopeFault::TooLong:
            fault = "is too long";
            break;
        }
        return std::string("the ") + v.What + " \"" + Printable(v.Value) + "\" " + fault;
    }
    return {};
}

std::string TfrmMain::NumberFault() const {
    // The port as stored: the About dialog writes whole numbers, but a hand-written value
    // that is not one would wrap round into another port.
    const auto port = settings_.Effective().Value(SettingsSection, "port");
    if (port && !port->empty()) {
        const std::optional<std::uint64_t> n = WholeNumber(*port, 65535);
        if (!n || *n == 0)
            return "port=" + *port + " in " + IniPath() + " is not a whole number from 1 to 65535";
    }
    if (NMSMTP1.Port < 1 || NMSMTP1.Port > 65535)
        return "port " + std::to_string(NMSMTP1.Port) + " in " + IniPath() + " is outside 1-65535";
    return {};
}

void TfrmMain::FormCreate(TObject*) {
    step_ = TRunStep::PreFlight;
    // Until they are read, the settings are not written back: that would lose them.
    settingsFailed_ = keepSettings_ = true;
    ReadSettings();
    settingsFailed_ = keepSettings_ = false;
    bDone = false;
    bAttached = false;

    const int count = ParamCount();
    if (count == 0) return;
    // "-f body.txt" would send the text "-f" and take the file for an attachment.
    if (count >= 4 && ParamStr(3) == "-f") {
        keepSettings_ = true;
        throw EFileOptionApart(ParamStr(4));
    }
    if (count != 3 && count != 4) throw EUsageError(count);
    // A send start never waits for a person when it cannot send.
    keepSettings_ = true;
    if (edtHost.Text.empty()) throw ENoHost(IniPath());
    TCharsetSetting charset = TCharsetSetting::Auto;
    if (!CharsetSettingOf(Charset, charset))
        throw ECharsetSetting("the charset setting \"" + Charset + "\" in " + IniPath() +
                              " is not iso-2022-jp, utf-8 or auto");
    if (!kanji::InputCharsetKnown(InputCharset))
        throw ECharsetSetting("the input_charset setting \"" + InputCharset + "\" in " + IniPath() +
                              " is not auto, utf-8, shift_jis, euc-jp or iso-2022-jp");
    // A start that was asked to send never rewrites the settings, whatever happens next.
    keepSettings_ = true;

    TPostMessage& msg = NMSMTP1.PostMessage;
    if (count == 4) {
        if (!PathExists(ParamStr(4)))
            throw EAttachmentMissing("the attachment " + ParamStr(4) + " cannot be found");
        CheckSourceSize(ParamStr(4), MaxSize);
        msg.Attachments.Add(ParamStr(4));
        bAttached = true;
    }

    // What can never succeed is found before any server sees a connection.
    if (const std::string fault = NumberFault(); !fault.empty()) throw EPortSetting(fault);
    if (const std::string fault = EnvelopeFault(); !fault.empty()) throw EValueRefused(fault);
    std::string body;
    const std::string& arg = ParamStr(3);
    if (NamesBodyFile(arg)) {
        try {
            bodyFile_ = std::make_shared<TBodyFile>(arg.substr(3), MaxSize, FileCodePage());
        } catch (const EFOpenError& e) {
            throw EBodyFileError(e, arg.substr(3));
        }
        // Read through once now, as it will be sent, so that a file that cannot be read
        // whole stops the run before any connection. Text in the locale's own encoding is
        // sent from the file; any other is found out from the whole text, as an inline one.
        if (bodyFile_->InLocale(InputCharset)) {
            bodyCp_ = FileCodePage();
            bodyFitsJis_ = bodyFile_->FitsJis();
        } else {
            bool bom = false;
            body = bodyFile_->Bytes(bom);
            bodyFile_.reset();
            DecodeBody(body, bom);
            body = MakeCrLf(body, bodyCp_);
        }
    } else {
        bool bom = false;
        body = BodyBytes(arg, MaxSize, bom);
        DecodeBody(body, bom);
        body = MakeCrLf(body, bodyCp_) + "\r\n";
    }
    // The subject and the sender's name follow the body's rules.
    subject_ = HeaderText(ParamStr(2), "the subject (the second argument)");
    edtName.Text = HeaderText(edtName.Text, "name in " + IniPath());
    // No mail goes without a sender: no server needs to see a connection for that.
    if (edtAddress.Text.empty()) throw EIncompleteHeader();

    NMSMTP1.Host = edtHost.Text;
    NMSMTP1.UserID = edtUser.Text;
    step_ = TRunStep::Connect;
    // Optional keys for EHLO, TLS and login; read only to send, never written. A dry run
    // checks them as the send would, but does not ask the password command.
    TSubmissionCheck check;
    check.TimeoutMs = NMSMTP1.TimeOut;
    check.RunPasswordCommand = !DryRun;
    ReadSubmissionSettings(settings_.Effective(), edtUser.Text, edtHost.Text, NMSMTP1.Submission,
                           check);
    if (!DryRun) {
        if (!NMSMTP1.Submission.HeloName.empty()) NMSMTP1.UserID = NMSMTP1.Submission.HeloName;
        NMSMTP1.Connect();
    }
    step_ = TRunStep::Compose;

    msg.FromAddress = edtAddress.Text;
    msg.LocalProgram = "Quillo";
    for (const TListMailbox& m : recipients_)
        msg.ToAddress.Add(m.Entry());
    msg.ToBlindCarbonCopy.Add(edtBcc.Text);
    // Every message needs a Date line; the client never makes one itself.
    const std::time_t now = std::time(nullptr);
    msg.Date = Rfc5322Date(now);
    msg.MessageID = NewMessageId(msg.FromAddress, now);

    Encode(std::move(body), charset);
    step_ = TRunStep::SendMail;
    if (DryRun) {
        bDone = true;
        NMSMTP1.PrepareMail();
        if (!WriteDryRun(NMSMTP1, StdoutFile()))
            throw EOutputFailed("the mail cannot be written to standard output");
        return;
    }
    // One mail a run: with PIPELINING, QUIT goes with the end of data.
    NMSMTP1.QuitAfterMail = true;
    NMSMTP1.SendMail();
    step_ = TRunStep::Disconnect;
    NMSMTP1.Disconnect();

    bDone = true;
    ui_.Beep();
}

void TfrmMain::FormShow(TObject*) {
    if (bDone || settingsFailed_) {
        WindowState = wsMinimized;
        Close();
    }
}

void TfrmMain::FormClose(TObject*, TCloseAction& Action) {
    if (bDone || keepSettings_) return;
    WriteSettings();
    if (SettingsSaved == TSettingsSave::Failed && KeepOpenOnFailedSave && !saveFailedBefore_) {
        saveFailedBefore_ = true;
        Action = caNone;
    }
}

void TfrmMain::btnCloseClick(TObject*) {
    Close();
}

void TfrmMain::Image1Click(TObject*) {
    // A fresh dialog for each click, gone when it closes.
    TfrmAbout frmAbout(*this);
    ui_.ShowAbout(frmAbout);
}

void TfrmMain::Create() {
    try {
        FormCreate(this);
    } catch (const std::exception& e) {
        TFailureVerdict verdict = JudgeFailure(step_, e, NMSMTP1);
        // A refused blind copy is the settings' to fix, not the command line's.
        if (const auto* refused = dynamic_cast<const ERecipientRefused*>(&e);
            refused && !edtBcc.Text.empty() && refused->Address == ExtractAddressOf(edtBcc.Text) &&
            refused->Address != ExtractAddressOf(ParamStr(1)))
            verdict.Reason = "the blind copy " + Printable(refused->Address) + " (bcc in " +
                             IniPath() + ") was refused by " + NMSMTP1.Host + " port " +
                             std::to_string(NMSMTP1.Port) +
                             ", so nobody was sent the mail: " + Printable(refused->Message());
        ExitStatus = verdict.Status;
        reason_ = verdict.Reason;
        if (!verdict.Reason.empty()) ui_.Diagnostic(verdict.Reason);
        if (step_ == TRunStep::Connect && !verdict.ErrorBox) {
            const std::string hints =
                ConnectFailureHints(e, edtHost.Text, NMSMTP1.Port, NMSMTP1.Submission);
            WriteText(stderr, hints);
        }
        if (step_ == TRunStep::SendMail && !DryRun && !verdict.ErrorBox) {
            // A server that refused is still there: it is told QUIT before the report, whose
            // box may wait for someone. A lost or timed-out connection is only closed.
            if (dynamic_cast<const ESockError*>(&e) == nullptr)
                NMSMTP1.QuitQuietly();
            else
                NMSMTP1.CloseQuietly();
        }
        Report(verdict.Report);
        // A failure without a designed report shows its reason in a box when boxes were
        // chosen (errdlg=0) and a desktop shows them.
        if (verdict.Report == TFailureReport::None && !verdict.ErrorBox && verdict.EndsRun &&
            !verdict.Reason.empty() && !chkErrWarn.Checked && !DryRun && ui_.Graphical())
            ui_.MessageBox(verdict.Reason, "Quillo", TMsgIcon::Error);
        if (verdict.EndsRun) bDone = true;
        if (verdict.ErrorBox) {
            const auto* ex = dynamic_cast<const Exception*>(&e);
            const std::string text = Ui::WithFullStop(ex ? ex->Message() : std::string(e.what()));
            // A dry run never shows a box; what has said why already is not said twice, so
            // on the console its line is all.
            if (!DryRun && (verdict.Reason.empty() || ui_.Graphical()))
                ui_.ErrorBox(WithReason(text));
            else if (verdict.Reason.empty())
                ui_.Diagnostic(text);
        }
    }
}

void TfrmMain::Show() {
    Visible = true;
    FormShow(this);
    if (closed_) return;
    ui_.RunSetup(*this);
    // The window is gone once the setup session returns, however it ended.
    if (!closed_) Close();
    // Settings that could not be written are lost: a script must not take that for success.
    if (SettingsSaved == TSettingsSave::Failed && ExitStatus == exOk) ExitStatus = exCantCreat;
}

void TfrmMain::Close() {
    if (closed_) return;
    TCloseAction action = caFree;
    FormClose(this, action);
    if (action == caNone) return;
    closed_ = true;
    Visible = false;
}

} // namespace quillo
