#include "app/Main.h"

#include "app/About.h"
#include "app/CommandLine.h"
#include "app/DryRun.h"
#include "app/ExitStatus.h"
#include "app/MailCharset.h"
#include "app/MessageId.h"
#include "app/Reason.h"
#include "app/SendLog.h"
#include "app/SubmissionSettings.h"
#include "kanji/Kanji.h"
#include "platform/CodePage.h"
#include "platform/FileStream.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Regional.h"
#include "smtp/Address.h"
#include "smtp/MailDate.h"
#include "smtp/ReplyReader.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace quillo {

namespace {

constexpr const char* Section = "Setup";
// Text values are read through a 256-byte area: at most 255 bytes.
constexpr std::size_t ValueArea = 256;
// "Subject: " precedes the encoded subject on its first line.
constexpr std::size_t SubjectPrefixLength = 9;

struct TFailureTexts {
    const char* Box; // shown when the error switch is clear
    const char* Log; // logged when it is ticked
};

// The program's own texts, kept in UTF-8 and converted to the code page where shown.
const TFailureTexts FailureTexts[] = {
    {"添付ﾌｧｲﾙが見当たりません", "添付ﾌｧｲﾙが見つからない"},
    {"接続失敗", "接続失敗"},
    {"送信失敗", "送信失敗"},
    {"切断失敗", "切断失敗"},
};

} // namespace

TfrmMain::TfrmMain(Ui& AUi, std::vector<std::string> Args, std::string Folder)
    : NMSMTP1(this), ui_(AUi), args_(std::move(Args)), folder_(std::move(Folder)) {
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
}

std::string TfrmMain::IniPath() const {
    return JoinPath(folder_, "quillo.ini");
}
std::string TfrmMain::LogPath() const {
    return JoinPath(folder_, "quillo.log");
}

namespace {

// The optional max_size: a positive number of bytes.
std::uint64_t SizeSetting(const TIniFile& Ini, const std::string& Path) {
    const auto value = Ini.Value(Section, "max_size");
    if (!value || value->empty()) return DefaultMaxSourceSize;
    std::uint64_t n = 0;
    bool ok = value->size() <= 19;
    for (const char c : *value)
        if (c >= '0' && c <= '9')
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        else
            ok = false;
    if (!ok || n == 0)
        throw ESettingsError("Settings file " + Path + ": max_size=" + *value +
                             " is not a positive number of bytes");
    return n;
}

} // namespace

void TfrmMain::ReadSettings() {
    // A folder that is not there is a mistake in QUILLO_HOME, not a first start: nothing
    // would be found, and nothing written could be found again.
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ESettingsError("Settings folder " + folder_ + " does not exist");
    const std::string path = IniPath();
    if (!settings_.Load(path))
        throw ESettingsError("Settings file " + path + " cannot be read: " + settings_.Error());
    edtHost.Text = settings_.ReadString(Section, "host", "", ValueArea);
    edtUser.Text = settings_.ReadString(Section, "user", "", ValueArea);
    edtAddress.Text = settings_.ReadString(Section, "address", "", ValueArea);
    edtName.Text = settings_.ReadString(Section, "name", "", ValueArea);
    edtBcc.Text = settings_.ReadString(Section, "bcc", "", ValueArea);
    textsRead_ = {edtHost.Text, edtUser.Text, edtAddress.Text, edtName.Text, edtBcc.Text};
    chkErrWarn.Checked = settings_.ReadInteger(Section, "errdlg", 1) != 0;
    NMSMTP1.Port = settings_.ReadInteger(Section, "port", 25);
    // Optional, never written: seconds per network wait. Missing: 600, the longest wait RFC
    // 5321 asks of a client, so no wait lasts for ever; 0 written out means none.
    const int timeout = settings_.ReadInteger(Section, "timeout", 600);
    NMSMTP1.TimeOut =
        timeout > 0 ? (timeout > INT_MAX / 1000 ? INT_MAX / 1000 : timeout) * 1000 : 0;
    // Optional, never written: iso-2022-jp (empty), utf-8 or auto.
    Charset = settings_.ReadString(Section, "charset", "", ValueArea);
    // Optional, never written: the largest body file or attachment.
    MaxSize = SizeSetting(settings_, path);
    NMSMTP1.MaxAttachmentSize = MaxSize;
}

void TfrmMain::WriteSettings() {
    SettingsSaveError.clear();
    if (SaveOnlyNewSettings) {
        // Looked at again now: a file that appeared meanwhile is not replaced either. A
        // link to a missing file counts as missing.
        struct stat st {};
        if (settings_.Exists() || ::stat(IniPath().c_str(), &st) == 0) {
            SettingsSaved = TSettingsSave::Kept;
            return;
        }
    }
    const std::string before = settings_.Text();
    const auto put = [&](const char* Key, const std::string& Value) {
        // A line that already says it stays as it is, comments and quotes included.
        if (settings_.Value(Section, Key) != Value) settings_.WriteString(Section, Key, Value);
    };
    const char* const textKeys[] = {"host", "user", "address", "name", "bcc"};
    const std::string* const fields[] = {&edtHost.Text, &edtUser.Text, &edtAddress.Text,
                                         &edtName.Text, &edtBcc.Text};
    for (std::size_t i = 0; i < 5; ++i) {
        // A value cut on reading and not edited is written back whole.
        const auto whole = settings_.Value(Section, textKeys[i]);
        put(textKeys[i], *fields[i] == textsRead_[i] && whole ? *whole : *fields[i]);
    }
    put("errdlg", chkErrWarn.Checked ? "1" : "0");
    put("port", std::to_string(NMSMTP1.Port));
    if (settings_.Exists() && settings_.Text() == before) {
        SettingsSaved = TSettingsSave::Kept;
        return;
    }
    SettingsSaved =
        settings_.UpdateFile(SettingsSaveError) ? TSettingsSave::Written : TSettingsSave::Failed;
}

void TfrmMain::Report(TFailure Failure) {
    const TFailureTexts& t = FailureTexts[static_cast<int>(Failure)];
    // Exactly one of the two: the log line, or the box.
    if (DryRun)
        ui_.Diagnostic(FromUtf8(t.Log));
    else if (chkErrWarn.Checked)
        WriteLog(FromUtf8(t.Log));
    else
        ui_.MessageBox(FromUtf8(t.Box), "Quillo", TMsgIcon::Error);
}

void TfrmMain::WriteLog(const std::string& Msg) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string why;
    // The line is lost as designed, but the reason goes to stderr for whoever reads it.
    if (!AppendLine(LogPath(), LogLine(DateTimeText(local, RegionalFormats()), args_, Msg), &why))
        ui_.Diagnostic("the send log " + LogPath() + " cannot be written: " + why);
}

void TfrmMain::Encode(std::string BodyText, TCharsetSetting Setting) {
    TPostMessage& msg = NMSMTP1.PostMessage;
    kanji::SetOption("j");

    // One charset for the whole message. The text's label follows it, in a multipart
    // message too; UTF-8 text goes in base64.
    const kanji::TMailCharset charset =
        ChooseCharset(Setting, {BodyText, edtName.Text, ParamStr(2), RecipientName(ParamStr(1))});
    const bool utf8 = charset == kanji::TMailCharset::Utf8;
    bodyCharset_ = utf8 ? "UTF-8" : "iso-2022-jp";
    NMSMTP1.Charset = bodyCharset_;
    NMSMTP1.TextBase64 = utf8;
    const auto convert = [utf8](std::string_view Text) {
        return utf8 ? kanji::ConvertUtf8(Text) : kanji::Convert(Text);
    };

    // The body goes through the line buffer: converted, then split into lines. The buffer
    // would give the text back with a CR LF added at the end where it has none; that is
    // done in place. The text is converted a stretch of whole lines at a time: every line
    // ends back in ASCII, so the stretches join to exactly the text converted whole, and a
    // large body is never held converted beside itself.
    if (!BodyText.empty() && !BodyText.ends_with("\r\n")) BodyText += "\r\n";
    msg.Body.Clear();
    constexpr std::size_t stretch = std::size_t{1} << 20;
    for (std::size_t at = 0; at < BodyText.size();) {
        std::size_t end = BodyText.size();
        if (end - at > stretch) {
            const std::size_t crlf = BodyText.find("\r\n", at + stretch);
            if (crlf != std::string::npos) end = crlf + 2;
        }
        Memo1.SetText(convert(std::string_view(BodyText).substr(at, end - at)));
        for (int i = 0; i < Memo1.Lines.Count(); ++i)
            msg.Body.Add(std::move(Memo1.Lines[i]));
        Memo1.Lines.Clear();
        at = end;
    }
    std::string().swap(BodyText);

    // Header texts are converted, then encoded to stand in their header line.
    msg.FromName = kanji::EncodeDisplayName(convert(edtName.Text), msg.FromAddress, charset);
    msg.Subject = kanji::EncodeHeader(convert(ParamStr(2)), SubjectPrefixLength, charset);
    for (int i = 0; i < msg.ToAddress.Count(); ++i)
        msg.ToAddress[i] = RecipientEntry(msg.ToAddress[i], charset);
}

void TfrmMain::NMSMTP1SendStart(TObject*) {
    // A multipart message keeps its header as assembled.
    if (bAttached == 1) return;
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

std::string TfrmMain::EnvelopeFault() const {
    // The recipient argument, the sender and the blind copy as the envelope will carry them.
    const std::string recipient = ExtractAddressOf(ParamStr(1));
    const struct {
        const char* What;
        std::string Value;   // as given
        std::string Address; // as it would stand between "<" and ">"
    } values[] = {
        {"recipient", ParamStr(1), recipient},
        {"sender address (address in quillo.ini)", edtAddress.Text, edtAddress.Text},
        {"blind copy (bcc in quillo.ini)", edtBcc.Text, ExtractAddressOf(edtBcc.Text)},
    };
    if (recipient.empty())
        return "the recipient \"" + Printable(ParamStr(1)) + "\" holds no address";
    for (const auto& v : values) {
        std::string fault;
        if (v.Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            fault = "holds a CR, LF or NUL character";
        else
            fault = AddressFault(v.Address);
        if (fault.empty() && v.Address.size() > 65000) fault = "is too long";
        if (!fault.empty())
            return std::string("the ") + v.What + " \"" + Printable(v.Value) + "\" " + fault;
    }
    return {};
}

void TfrmMain::FormCreate(TObject*) {
    try {
        ReadSettings();
    } catch (const ESettingsError&) {
        // Neither a send nor a setup session can start from settings that cannot be read,
        // and writing them back would lose them.
        settingsFailed_ = true;
        keepSettings_ = true;
        ExitStatus = exConfig;
        throw;
    }
    bDone = 0;
    bAttached = 0;

    const int count = ParamCount();
    if (edtHost.Text.empty() || (count != 3 && count != 4)) {
        ExitStatus = SetupExitStatus(count, !edtHost.Text.empty());
        return;
    }
    TCharsetSetting charset = TCharsetSetting::Iso2022Jp;
    if (!CharsetSettingOf(Charset, charset)) {
        ui_.Diagnostic("the charset setting \"" + Charset + "\" in " + IniPath() +
                       " is not iso-2022-jp, utf-8 or auto");
        ExitStatus = exConfig;
        bDone = 1;
        return;
    }
    // A start that was asked to send never rewrites the settings, whatever happens next.
    keepSettings_ = true;

    TPostMessage& msg = NMSMTP1.PostMessage;
    if (count == 4) {
        if (!PathExists(ParamStr(4))) {
            ui_.Diagnostic("the attachment " + ParamStr(4) + " cannot be found");
            Report(TFailure::Attachment);
            ExitStatus = exNoInput;
            bDone = 1;
            return;
        }
        try {
            CheckSourceSize(ParamStr(4), MaxSize);
        } catch (const ETooLarge& e) {
            // Refused before any connection is made; the run has ended.
            ExitStatus = exDataErr;
            bDone = 1;
            ui_.Diagnostic(e.Message());
            throw;
        }
        Memo1.Lines.Add(ParamStr(4));
        msg.SetLinesAttachments(Memo1.Lines);
        bAttached = 1;
    }

    // What can never succeed is found before any server sees a connection.
    if (NMSMTP1.Port < 1 || NMSMTP1.Port > 65535) {
        ui_.Diagnostic("port " + std::to_string(NMSMTP1.Port) + " in " + IniPath() +
                       " is outside 1-65535");
        Report(TFailure::Connect);
        ExitStatus = exConfig;
        bDone = 1;
        return;
    }
    if (const std::string fault = EnvelopeFault(); !fault.empty()) {
        ui_.Diagnostic(fault);
        Report(TFailure::SendMail);
        ExitStatus = exDataErr;
        bDone = 1;
        return;
    }
    std::string body;
    try {
        body = BodyText(ParamStr(3), SystemCodePage(), MaxSize);
    } catch (const EFOpenError& e) {
        // Left to the window's creation, which shows it; the setup window follows.
        ExitStatus = exNoInput;
        ui_.Diagnostic(e.Message());
        throw;
    } catch (const ETooLarge& e) {
        // Shown like a file that cannot be opened, but the run has ended.
        ExitStatus = exDataErr;
        bDone = 1;
        ui_.Diagnostic(e.Message());
        throw;
    } catch (const EReadError& e) {
        ExitStatus = exIoErr;
        bDone = 1;
        ui_.Diagnostic(e.Message());
        throw;
    }

    NMSMTP1.Host = edtHost.Text;
    NMSMTP1.UserID = edtUser.Text;
    try {
        if (!DryRun) {
            // Optional keys for EHLO, TLS and login; read only to send, never written.
            ReadSubmissionSettings(settings_, edtUser.Text, edtHost.Text, NMSMTP1.Submission);
            if (!NMSMTP1.Submission.HeloName.empty()) NMSMTP1.UserID = NMSMTP1.Submission.HeloName;
            NMSMTP1.Connect();
        }
    } catch (const Exception& e) {
        ExitStatus = ExitStatusFor(TRunStep::Connect, e);
        ui_.Diagnostic(FailureReason(TRunStep::Connect, e, NMSMTP1));
        const std::string hints =
            ConnectFailureHints(e, edtHost.Text, NMSMTP1.Port, NMSMTP1.Submission);
        std::fputs(hints.c_str(), stderr);
        Report(TFailure::Connect);
        bDone = 1;
        return;
    }

    msg.FromAddress = edtAddress.Text;
    msg.LocalProgram = "Quillo";
    msg.ToAddress.Add(ParamStr(1));
    msg.ToBlindCarbonCopy.Add(edtBcc.Text);
    // Every message needs a Date line; the client never makes one itself.
    const std::time_t now = std::time(nullptr);
    msg.Date = Rfc5322Date(now);
    msg.MessageID = NewMessageId(msg.FromAddress, now);

    Memo1.Lines.Clear();
    Encode(std::move(body), charset);
    if (DryRun) {
        RunDry();
        return;
    }

    try {
        NMSMTP1.SendMail();
    } catch (const Exception& e) {
        ExitStatus = ExitStatusFor(TRunStep::SendMail, e);
        ui_.Diagnostic(FailureReason(TRunStep::SendMail, e, NMSMTP1));
        // A server that refused is still there: it is told QUIT before the report, whose box
        // may wait for someone. A lost or timed-out connection is only closed.
        if (dynamic_cast<const ESockError*>(&e) == nullptr)
            NMSMTP1.QuitQuietly();
        else
            NMSMTP1.CloseQuietly();
        Report(TFailure::SendMail);
        bDone = 1;
        return;
    }

    try {
        NMSMTP1.Disconnect();
    } catch (const Exception& e) {
        ExitStatus = ExitStatusFor(TRunStep::Disconnect, e);
        ui_.Diagnostic(FailureReason(TRunStep::Disconnect, e, NMSMTP1));
        Report(TFailure::Disconnect);
        bDone = 1;
        return;
    }

    bDone = 1;
    ExitStatus = exOk;
    ui_.Beep();
}

void TfrmMain::RunDry() {
    bDone = 1;
    try {
        NMSMTP1.PrepareMail();
    } catch (const Exception& e) {
        ExitStatus = ExitStatusFor(TRunStep::SendMail, e);
        ui_.Diagnostic(FailureReason(TRunStep::SendMail, e, NMSMTP1));
        Report(TFailure::SendMail);
        return;
    }
    if (!WriteDryRun(NMSMTP1, 1)) {
        ExitStatus = exIoErr;
        ui_.Diagnostic("the mail cannot be written to standard output");
        return;
    }
    ExitStatus = exOk;
}

void TfrmMain::FormShow(TObject*) {
    if (bDone == 1 || settingsFailed_) {
        WindowState = wsMinimized;
        Close();
    }
}

void TfrmMain::FormClose(TObject*, TCloseAction&) {
    if (bDone == 1 || keepSettings_) return;
    WriteSettings();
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
        const auto* ex = dynamic_cast<const Exception*>(&e);
        if (ExitStatus == exOk) ExitStatus = exSoftware;
        const std::string text = Ui::WithFullStop(ex ? ex->Message() : std::string(e.what()));
        // A dry run never shows a box. A body file or attachment that cannot be taken has said
        // why already.
        const bool saidWhy =
            ExitStatus == exNoInput || ExitStatus == exDataErr || ExitStatus == exIoErr;
        if (!DryRun)
            ui_.ErrorBox(text);
        else if (!saidWhy)
            ui_.Diagnostic(text);
    }
}

void TfrmMain::Show() {
    Visible = true;
    FormShow(this);
    if (closed_) return;
    ui_.RunSetup(*this);
    // The window is gone once the setup session returns, however it ended.
    if (!closed_) Close();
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
