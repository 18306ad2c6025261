/*
 * Feeds frames to outputs along two paths. On the folder path a worker thread lists xml_in and
 * asks XmlDropList which files to take. It leases each one and renames it into this input's work
 * folder. It scans the file piece by piece for radio-text CDATA, sends a clear frame and then one
 * RT frame per text to kGroup, and moves the file to xml_in/sent. Between listings the thread
 * waits on the folder watch, when it is open, and on the stop wake. On the queue path
 * OnMSMQMessage reads a queued XML document with CXML2UECP and routes each command's frame to
 * every connected output its addresses target. Counts and log entries go to the owning CInput, and
 * Post tells its view.
 */
#include "feeds/xml_folder_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "engine/output.h"
#include "engine/util/app_path.h"
#include "engine/util/text_format.h"
#include "engine/view_notifier.h"
#include "feeds/xml2uecp.h"
#include "platform/file_ops.h"
#include "platform/read_lease.h"
#include "platform/thread_name.h"
#include "platform/tick.h"

namespace {

// The state key of the drop folder in its input's fault reporter.
constexpr std::string_view kDropFolderWhat = "drop folder";

// Codes for the view: connected after a start, counters after any count changes, stopped after a
// stop that ended a worker.
constexpr int kPostConnected = 1;
constexpr int kPostCounters = 2;
constexpr int kPostStopped = 3;

// A radio text is found only when all three markers stand in one line piece, in this order.
constexpr std::string_view kTextStart = "<STRING_";
constexpr std::string_view kCdataStart = "<![CDATA[";
constexpr std::string_view kCdataEnd = "]]></STRING_";

// The factory Register installs for kInputXmlMmq; the queue settings come from the input's
// configuration.
std::unique_ptr<CInputPart> MakeXmlPart(CInput& input)
{
    auto part = std::make_unique<CXmlFolderInput>(input);
    const InputConfig& c = input.Config();
    part->Init(c.ipAddress, c.queueName, c.transactional);
    return part;
}

std::string DropFolder() { return CAppPath::Instance().MakePath("xml_in/"); }
std::string SentFolder() { return CAppPath::Instance().MakePath("xml_in/sent/"); }

// The next line piece as the text reader gives it: up to and with the next
// '\n', at most kLinePiece bytes. false at the end of the file or on an error.
bool ReadPiece(std::FILE* file, std::string& piece)
{
    piece.clear();
    int c = 0;
    // A line longer than kLinePiece comes back as several pieces, so markers split across a piece
    // border are not found. getc also gives EOF on a read error, which ReadFile checks with ferror
    // afterwards.
    while (piece.size() < static_cast<std::size_t>(CXmlFolderInput::kLinePiece) && (c = std::getc(file)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

} // namespace

void CXmlFolderInput::Register()
{
    CInput::SetPartFactory(kInputXmlMmq, &MakeXmlPart);
}

CXmlFolderInput::CXmlFolderInput(CInput& input) : CInputWorker(input)
{
    m_index = input.GetIndex();
    // Every receiver error is logged, counted as dropped and shown to the view.
    m_receiver.SetErrorSink([this](const std::string& text) {
        m_input.LogError(nullptr, 0, text, 0);
        m_input.AddDropped(1);
        Post(kPostCounters);
    });
}

CXmlFolderInput::~CXmlFolderInput()
{
    m_receiver.Stop();
    EndWorker();
}

void CXmlFolderInput::Init(const std::string& queueHost, const std::string& queueName, bool transactional)
{
    m_queueHost = queueHost;
    m_queueName = queueName;
    m_transactional = transactional;
    // Names that are no single path component leave the receiver without a
    // queue: it cannot be started then.
    m_receiver.SetQueue(queueHost, queueName, 1, transactional ? 1 : 0);
}

// ---- thread control ----

int CXmlFolderInput::Start()
{
    // Any result other than kMayLaunch goes back to the caller unchanged, and no thread is
    // started.
    if (const int prepared = PrepareStart(); prepared != kMayLaunch)
        return prepared;
    LaunchWorker([this] { ThreadProc(); });
    Post(kPostConnected);
    return 0;
}

int CXmlFolderInput::Stop()
{
    if (StopWorker())
        Post(kPostStopped);
    return 0;
}

void CXmlFolderInput::Post(int code)
{
    m_input.PostToView(code);
}

// ---- pure pieces ----

std::optional<std::string_view> CXmlFolderInput::FindRadioText(std::string_view line)
{
    // The CDATA start is looked for only after the tag opening, and the end only after the CDATA
    // start. "<STRING_1><![CDATA[Hi]]></STRING_1>" gives "Hi", and empty CDATA gives an empty
    // view, which BuildRTFrame rejects.
    const std::size_t tag = line.find(kTextStart);
    if (tag == std::string_view::npos)
        return std::nullopt;
    const std::size_t cdata = line.find(kCdataStart, tag + kTextStart.size());
    if (cdata == std::string_view::npos)
        return std::nullopt;
    const std::size_t from = cdata + kCdataStart.size();
    const std::size_t end = line.find(kCdataEnd, from);
    if (end == std::string_view::npos)
        return std::nullopt;
    return line.substr(from, end - from);
}

int CXmlFolderInput::BuildRTFrame(std::string_view text, std::array<uint8_t, kMaxFrame>& out)
{
    const int n = static_cast<int>(text.size());
    // The range check keeps both length bytes and the returned total small.
    if (n < 1 || n > kMaxText)
        return 0;
    // Address, SQC and CRC stay 0: the output sets them when it sends.
    const uint8_t head[] = {0xFE, 0x00, 0x00, 0x00, static_cast<uint8_t>(n + 5), 0x0A, 0x00, 0x00,
                            static_cast<uint8_t>(n + 1), 0x48};
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(text.begin(), text.end(), out.begin() + sizeof head);
    // Traced for "Hi" (n 2): the head carries 7 and 3 as its length bytes, the text fills bytes 10
    // and 11, then come 0, 0 and 0xFF at bytes 12 to 14, and the result is 15.
    out[static_cast<std::size_t>(n) + 10] = 0x00;
    out[static_cast<std::size_t>(n) + 11] = 0x00;
    out[static_cast<std::size_t>(n) + 12] = 0xFF;
    return n + 13;
}

std::string CXmlFolderInput::WorkFolderName(int index)
{
    // Index 2 gives ".work_2", so every input claims files into a folder of its own.
    return FormatText(".work_%d", index);
}

// ---- the worker ----

void CXmlFolderInput::ThreadProc()
{
    platform::NameThisThread("in-xml");
    m_dropFolder = DropFolder();
    // The missing-lease message is logged at most once per run of the worker.
    m_noLeaseReported = false;
    ReportLeftovers();
    int settleWaitMs = -1;
    while (!StopRequested()) {
        EnsureWatch();
        const std::vector<Candidate> ready = ListReady(settleWaitMs);
        bool stopped = false;
        bool taken = false;
        for (const Candidate& c : ready) {
            if (StopRequested()) {
                stopped = true;
                break;
            }
            // A file another input took first, or one still being written,
            // costs no pause.
            if (!ProcessFile(c.entry, c.unsettled))
                continue;
            taken = true;
            if (!Pause(kFilePauseMs)) {
                stopped = true;
                break;
            }
        }
        if (stopped)
            break;
        if (taken)
            continue; // files announced during the pauses are listed at once
        // With no file settling the wait is kListingMs; otherwise it is the smaller of the two, so
        // a file due to settle in 700 ms is listed again after 700 ms.
        const int wait = settleWaitMs < 0 ? kListingMs : std::min(settleWaitMs, kListingMs);
        if (!WaitForFiles(wait))
            break;
    }
    // The watch is closed when the loop ends, whether by a stop or a failed wait.
    m_watch.Close();
    WorkerEnded();
}

void CXmlFolderInput::EnsureWatch()
{
    // Called on every pass, so a watch that failed to open or was closed after a failed wait is
    // opened again.
    if (m_watch.IsOpen())
        return;
    const int error = m_watch.Open(m_dropFolder);
    if (error == 0) {
        m_watchFailReported = false;
        return;
    }
    // Files are still found by listing, only later.
    if (!m_watchFailReported) {
        m_watchFailReported = true;
        m_input.LogError(nullptr, 0,
                         FormatText("Cannot watch folder xml_in (%s): new files are found by listing every second.",
                                    platform::ErrorText(error).c_str()),
                         0);
    }
}

std::vector<CXmlFolderInput::Candidate> CXmlFolderInput::ListReady(int& settleWaitMs)
{
    settleWaitMs = -1;
    std::vector<platform::DirEntry> listing;
    // The filter keeps only drop names; on an error nothing is taken in this pass, and the message
    // is logged when Failing returns true.
    const int error = platform::ListFolder(m_dropFolder, listing, &XmlDropList::IsDropName);
    if (error != 0) {
        if (m_input.Faults().Failing(kDropFolderWhat))
            m_input.LogError(nullptr, 0,
                             FormatText("Cannot list folder xml_in: %s", platform::ErrorText(error).c_str()), 0);
        return {};
    }
    if (m_input.Faults().Working(kDropFolderWhat))
        m_input.LogError(nullptr, 0, "Folder xml_in is listed again.", 0);
    const XmlDropList::Decision d = m_drops.Decide(listing, platform::TickMs());
    // Decide names each non-regular file only the first time, so each is logged and counted once.
    for (const std::string& name : d.notRegular) {
        m_input.LogFrameFault("non-regular files not taken", nullptr, 0,
                              FormatText("Not a regular file, not taken: %s", name.c_str()), 0);
        m_input.AddDropped(1);
        Post(kPostCounters);
    }
    for (const std::string& name : d.longHeld)
        m_input.LogError(nullptr, 0,
                         FormatText("File %s has been open for writing for %u s: it is taken once its writer "
                                    "closes it.",
                                    name.c_str(), XmlDropList::kLongHoldMs / 1000),
                         0);
    settleWaitMs = d.settleWaitMs;
    std::vector<Candidate> ready;
    for (const std::string& name : d.take) {
        // Every name in take comes from this listing, so the search always finds an entry.
        const auto it = std::find_if(listing.begin(), listing.end(),
                                     [&](const platform::DirEntry& e) { return e.name == name; });
        const bool unsettled = std::find(d.unsettled.begin(), d.unsettled.end(), name) != d.unsettled.end();
        ready.push_back(Candidate{*it, unsettled});
    }
    return ready;
}

void CXmlFolderInput::TakeWatchEvents(bool& news)
{
    for (const platform::DirWatch::Event& e : m_watch.Read()) {
        // An overflow or a vanished folder sets news without any announcement, so the next listing
        // runs at once; names that are no drop names are ignored.
        if (e.overflow || e.folderGone) {
            news = true; // list at once: announcements may be lost
        } else if (XmlDropList::IsDropName(e.name)) {
            m_drops.Announce(e.name);
            news = true;
        }
    }
}

platform::Status CXmlFolderInput::WaitEvent(int ms)
{
    // With the watch open, both its descriptor and the stop wake are waited on.
    if (m_watch.IsOpen())
        return platform::WaitReadable(m_watch.fd(), m_stopWake.fd(), ms);
    // Without a watch only the stop wake is waited on: readiness there means a stop, and anything
    // else counts as a timeout.
    return platform::WaitReadable(m_stopWake.fd(), -1, ms) == platform::Status::Ok ? platform::Status::Stopped
                                                                                  : platform::Status::TimedOut;
}

bool CXmlFolderInput::WaitForFiles(int waitMs)
{
    const uint32_t start = platform::TickMs();
    for (;;) {
        // The time left is counted from the first call, so watch events that bring no news do not
        // stretch the whole wait.
        const int elapsed = static_cast<int>(platform::TickDiff(platform::TickMs(), start));
        const int left = std::max(0, waitMs - elapsed);
        const platform::Status s = WaitEvent(left);
        if (s == platform::Status::Stopped || StopRequested())
            return false;
        // Failed still returns true, so the next pass lists the folder and reopens the watch.
        if (s == platform::Status::Failed)
            m_watch.Close(); // listed from now on; the next pass opens it again
        if (s != platform::Status::Ok)
            return true; // time for the next listing
        bool news = false;
        TakeWatchEvents(news);
        if (news)
            return true;
    }
}

// Spaces files apart. Watch events during the pause only record announcements, and the result is
// false only when a stop comes.
bool CXmlFolderInput::Pause(int ms)
{
    const uint32_t start = platform::TickMs();
    for (;;) {
        const int elapsed = static_cast<int>(platform::TickDiff(platform::TickMs(), start));
        if (elapsed >= ms)
            return !StopRequested();
        const int left = ms - elapsed;
        const platform::Status s = WaitEvent(left);
        if (s == platform::Status::Stopped || StopRequested())
            return false;
        if (s == platform::Status::Ok) {
            bool news = false;
            TakeWatchEvents(news);
        } else if (s == platform::Status::Failed) {
            m_watch.Close(); // listed from now on; the next pass opens it again
        }
    }
}

void CXmlFolderInput::ReportLeftovers()
{
    // Files claimed by an earlier run that never finished them.
    const std::string work = DropFolder() + WorkFolderName(m_index) + "/";
    // The work folder is listed without a filter, and its entries are only reported and left where
    // they are.
    std::vector<platform::DirEntry> left;
    if (platform::ListFolder(work, left) != 0)
        return;
    for (const platform::DirEntry& e : left)
        m_input.LogError(nullptr, 0,
                         FormatText("File %s was taken but not finished; it stays in xml_in/%s.", e.name.c_str(),
                                    WorkFolderName(m_index).c_str()),
                         0);
}

// Returns true only when the file was claimed, whatever became of its texts; every other outcome
// costs the caller no pause.
bool CXmlFolderInput::ProcessFile(const platform::DirEntry& entry, bool unsettled)
{
    const std::string& name = entry.name;
    // Held from before the claim until after it, the lease holds up a writer
    // that opens the file in between; it gets the file once the lease goes.
    platform::ReadLease lease(DropFolder() + name);
    switch (lease.state()) {
    case platform::ReadLease::State::Held: break;
    // A writer still has it: it is retried after an announcement or the settle time.
    case platform::ReadLease::State::Writing: m_drops.Busy(entry, platform::TickMs()); return false;
    case platform::ReadLease::State::Gone:
    case platform::ReadLease::State::NotRegular: m_drops.Forget(name); return false; // the next listing tells
    case platform::ReadLease::State::Unavailable:
        // Without a lease, an announced or settled file is claimed anyway, while an unsettled one
        // goes back to the settle rule.
        if (unsettled) {
            // Whether a writer still has it cannot be told: the 1 s rule decides.
            m_drops.NoLease(name);
            ReportNoLease(lease.error());
            return false;
        }
        break;
    }

    // Claim it: a file another input renamed first is gone from xml_in. A
    // file of that name still in the work folder gets a number after it.
    const std::string workFolder = CAppPath::Instance().MakePath("xml_in/" + WorkFolderName(m_index) + "/");
    // The number goes after the name, cut short where the two would not fit.
    std::string claimed = name;
    // The rename never replaces, so a clash reports EEXIST. The numbered names .1 up to
    // kMaxClaimNumber are tried, cut to fit the longest name the work folder holds, which is
    // computed once and only after a clash.
    int claim = platform::RenameEntry(DropFolder() + name, workFolder + claimed, false);
    const std::size_t longest = claim == EEXIST ? platform::LongestNameIn(workFolder) : 0;
    for (int n = 1; claim == EEXIST && n <= kMaxClaimNumber; ++n) {
        claimed = platform::NameWithSuffix(name, FormatText(".%d", n), longest);
        claim = platform::RenameEntry(DropFolder() + name, workFolder + claimed, false);
    }
    // The lease ends once the claim is settled either way, and the records go because the file no
    // longer stands in xml_in.
    lease.Release();
    m_drops.Forget(name);
    // Another input renamed it first: nothing is counted or logged.
    if (claim == ENOENT)
        return false;
    if (claim != 0) {
        // Any other failure, including EEXIST after the last number, leaves the file passed over
        // while it keeps its inode.
        m_drops.Refuse(entry);
        m_input.LogError(nullptr, 0,
                         FormatText("Cannot take file %s: %s", name.c_str(), platform::ErrorText(claim).c_str()), 0);
        m_input.AddDropped(1);
        Post(kPostCounters);
        return false;
    }

    const std::string work = workFolder + claimed;
    // Only a file that cannot be opened makes ReadFile return false; it is still moved to sent.
    if (!ReadFile(work, name)) {
        m_input.AddDropped(1);
        Post(kPostCounters);
    }

    // The file keeps its name in sent, replacing any earlier file of that name there.
    const int moved = platform::MoveFileReplacing(work, SentFolder() + name);
    if (moved != 0) {
        // Its texts have gone out; the file goes too, so that it never
        // stands in the way of a later file of that name.
        const int removed = platform::RemoveFile(work);
        const std::string fate = removed == 0 ? std::string("It is deleted.")
                                              : FormatText("It cannot be deleted (%s) and stays as xml_in/%s/%s.",
                                                           platform::ErrorText(removed).c_str(),
                                                           WorkFolderName(m_index).c_str(), claimed.c_str());
        m_input.LogError(nullptr, 0,
                         FormatText("Cannot move file %s to xml_in/sent: %s. %s", name.c_str(),
                                    platform::ErrorText(moved).c_str(), fate.c_str()),
                         0);
        m_input.AddDropped(1);
    }
    // A claimed file counts as in even when reading it failed.
    m_input.AddIn(1);
    Post(kPostCounters);
    return true;
}

void CXmlFolderInput::ReportNoLease(int error)
{
    if (m_noLeaseReported)
        return;
    m_noLeaseReported = true;
    m_input.LogError(nullptr, 0,
                     FormatText("Cannot tell whether files in xml_in are still being written (no file lease: %s): "
                                "such a file is taken once closed after writing or unchanged for 1 s.",
                                platform::ErrorText(error).c_str()),
                     0);
}

// Every problem after a successful open is logged and counted here, and true is still returned.
bool CXmlFolderInput::ReadFile(const std::string& path, const std::string& name)
{
    std::FILE* file = platform::IsRegularEntry(path) ? platform::OpenRegularFile(path, "rb") : nullptr;
    if (!file) {
        const int error = errno;
        m_input.LogError(nullptr, 0, FormatText("Cannot read file %s: %s", name.c_str(), platform::ErrorText(error).c_str()),
                         0);
        return false;
    }
    bool found = false;
    bool tagged = false; // a text stood between the markers, valid or not
    std::string piece;
    piece.reserve(kLinePiece);
    while (ReadPiece(file, piece)) {
        // Each piece yields at most its first radio text.
        const std::optional<std::string_view> text = FindRadioText(piece);
        if (!text)
            continue;
        tagged = true;
        const int length = BuildRTFrame(*text, m_frame);
        if (length == 0) {
            // Bytes, as the limit counts them (a UTF-8 character may take several).
            m_input.LogError(nullptr, 0,
                             FormatText("Invalid Radio text length: %zu bytes in file %s, a radio text is 1 to %d "
                                        "bytes. Not sent.",
                                        text->size(), name.c_str(), kMaxText),
                             0);
            m_input.AddDropped(1);
            continue;
        }
        // The clear frame goes out only before the first valid text, so a file without one leaves
        // the group's text as it was; its copy count is not checked.
        if (!found)
            SendToGroup(kClearFrame.data(), static_cast<int>(kClearFrame.size()));
        found = true;
        // No output took the frame, so the rest of the file is not sent.
        if (SendToGroup(m_frame.data(), length) == 0) {
            m_input.LogError(m_frame.data(), length, FormatText("No Target in Group: %s", kGroup), 0);
            m_input.AddDropped(1);
            break;
        }
    }
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        m_input.LogError(nullptr, 0, FormatText("Cannot read file %s to its end.", name.c_str()), 0);
        m_input.AddDropped(1);
    }
    // tagged is set even for texts of invalid length, so this message means no markers were found
    // at all.
    if (!tagged) {
        m_input.LogError(nullptr, 0, FormatText("No valid XML tags found in file:%s", name.c_str()), 0);
        m_input.AddDropped(1);
        Post(kPostCounters);
    }
    return true;
}

int CXmlFolderInput::SendToGroup(const uint8_t* frame, int length)
{
    ::RouteFrame route;
    route.bytes = frame;
    route.length = length;
    route.tick = platform::TickMs(); // one creation tick for every copy
    // Every copy made counts as out.
    const int copies = m_router.ToGroups(route, {kGroup}, m_input.Config().highPriority);
    if (copies > 0)
        m_input.AddOut(copies);
    return copies;
}

// ---- the queue arrival path ----

bool CXmlFolderInput::IsAddressTarget(int outputAddress, const AddressDataT& address)
{
    // Address 0 targets every output. Otherwise the 10-bit site in bits 6 to 15 must match, and
    // the 6-bit encoder matches when it is 0 or equal. 0x0040 targets outputs 0x0040 to 0x007F,
    // while 0x0041 targets only 0x0041.
    if (address.address == 0)
        return true;
    const int site = (address.address >> 6) & 0x3FF;
    const int encoder = address.address & 0x3F;
    return ((outputAddress >> 6) & 0x3FF) == site && (encoder == 0 || (outputAddress & 0x3F) == encoder);
}

bool CXmlFolderInput::OnMSMQMessage(const uint8_t* data, uint32_t length, const std::string& label, void* context)
{
    // context must be the part itself.
    auto& part = *static_cast<CXmlFolderInput*>(context);
    CInput& input = part.m_input;
    CXML2UECP reader;
    reader.SetXML(reinterpret_cast<const char*>(data), static_cast<long>(length));
    // A refused document routes nothing, and false is returned for it alone.
    if (reader.Refused()) {
        input.LogError(nullptr, 0,
                       FormatText("XML Data refused (%s), label '%s': the message is set aside in its queue",
                                  reader.Error().c_str(), label.c_str()),
                       0);
        input.AddDropped(1);
        part.Post(kPostCounters);
        return false;
    }
    // Each note counts as dropped, but the document is still routed.
    for (const std::string& note : reader.Notes()) {
        input.LogError(nullptr, 0, "XML Data: " + note, 0);
        input.AddDropped(1);
    }
    const uint32_t addresses = reader.GetAddressCount();
    const uint32_t messages = reader.GetMessageCount();
    // Nothing can be routed: the message is logged and counted, and true is returned as for a
    // handled message.
    if (addresses == 0 || messages == 0) {
        input.LogError(nullptr, 0,
                       addresses == 0 ? "Address Count is '0' in XML Data" : "Message Count is '0' in XML Data", 0);
        input.AddDropped(1);
        part.Post(kPostCounters);
        return true;
    }
    std::array<uint8_t, kMaxQueueFrame> frame{};
    // Every command goes to every address: two addresses and three commands route six frames. size
    // is reset before each call because GetMessage overwrites it.
    for (uint32_t a = 0; a < addresses; ++a) {
        AddressDataT address;
        reader.GetAddress(a, address);
        for (uint32_t m = 0; m < messages; ++m) {
            uint32_t size = kMaxQueueFrame;
            reader.GetMessage(m, frame.data(), size);
            if (size == 0) {
                input.LogError(nullptr, 0, FormatText("XML Data: command %u gives no frame", m + 1), 0);
                input.AddDropped(1);
                continue;
            }
            part.RouteFrame(address, frame.data(), static_cast<int>(size));
        }
    }
    part.Post(kPostCounters);
    return true;
}

int CXmlFolderInput::RouteFrame(const AddressDataT& address, const uint8_t* frame, int length)
{
    ::RouteFrame route;
    route.bytes = frame;
    route.length = length;
    // The byte at index 3 of the frame goes into the route's sequence.
    route.sequence = length > 3 ? frame[3] : 0;
    route.tick = platform::TickMs();
    int copies = 0;
    ForEachOutput([&](COutput& out) {
        // Outputs that are not connected are never targets.
        if (!out.IsConnected())
            return;
        bool target = false;
        // Kinds 1 and 2 match by UECP address, and kind 4 by group membership.
        if (address.kind == 1 || address.kind == 2)
            target = IsAddressTarget(out.GetAddress(), address);
        else if (address.kind == 4)
            target = out.IsInGroup(address.text);
        if (!target)
            return;
        // Each copy carries the address of the output it goes to, and each counts as in.
        route.address = out.GetAddress();
        m_router.Forward(out, m_router.MakeCopy(&out, route), 0);
        m_input.AddIn(1);
        ++copies;
    });
    if (copies == 0) {
        // The message follows the address kind, and any kind other than 1, 2 and 4 gets the
        // IP-address wording.
        std::string text;
        switch (address.kind) {
        case 4: text = FormatText("No Target in Group: %s", address.text.c_str()); break;
        case 1: text = FormatText("No Target with UECP-Address:%04X", address.address); break;
        case 2:
            text = FormatText("No Target with UECP-Address: Site:%03X Encoder:%02X", address.address >> 6,
                              address.address & 0x3F);
            break;
        default: text = FormatText("No Target with IP-Address: %s", address.text.c_str()); break;
        }
        m_input.LogError(frame, length, text, 0);
        m_input.AddDropped(1);
    }
    return copies;
}
