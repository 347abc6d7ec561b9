// Runs the UnRAR library for the engine, one archive per process, so that an
// archive that crashes the library costs that archive and not the program.
// Talks with the engine over a socket on its standard input; ends when the
// engine closes it.
#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <unrar/dll.hpp>

#include "rarChannel.h"

namespace
{
const int Engine = 0;

// Hands the two questions the engine answers to it and waits for the answer.
int CALLBACK forwardToEngine(UINT msg, LPARAM, LPARAM p1, LPARAM p2)
{
    if (msg != UCM_CHANGEVOLUMEW && msg != UCM_NEEDPASSWORDW)
        return 0;
    rarchannel::Writer question;
    question.put(static_cast<uint32_t>(msg)).put(static_cast<int64_t>(p2));
    question.putWide(msg == UCM_CHANGEVOLUMEW ? reinterpret_cast<const wchar_t*>(p1) : nullptr);
    rarchannel::Kind kind;
    std::vector<char> payload;
    if (!question.send(Engine, rarchannel::Kind::Callback) || !rarchannel::receive(Engine, kind, payload) ||
        kind != rarchannel::Kind::Answer)
        return -1;
    int32_t result = -1;
    std::wstring text;
    if (!rarchannel::Reader(payload).get(result).getWide(text).complete())
        return -1;
    if (msg == UCM_NEEDPASSWORDW && result == 0)
    {
        if (p2 <= 0 || text.size() >= static_cast<size_t>(p2))
            return -1;
        std::wmemcpy(reinterpret_cast<wchar_t*>(p1), text.c_str(), text.size() + 1);
    }
    return result;
}
} // namespace

int main()
{
    HANDLE archive = nullptr;
    std::vector<wchar_t> redirName(4096);
    RARHeaderDataEx header;
    rarchannel::Kind kind;
    std::vector<char> payload;
    while (rarchannel::receive(Engine, kind, payload))
    {
        rarchannel::Reader request(payload);
        rarchannel::Writer reply;
        bool sent = false;
        if (kind == rarchannel::Kind::Open && !archive)
        {
            uint32_t mode = 0;
            std::string locale;
            std::wstring path;
            if (!request.get(mode).getText(locale).getWide(path).complete())
                return 2;
            // The library turns wide paths into bytes with the C library's conversion:
            // the same as the engine's, so that its checks hold for what is written.
            std::setlocale(LC_CTYPE, locale.c_str());
            RAROpenArchiveDataEx data;
            std::memset(&data, 0, sizeof data);
            data.ArcNameW = &path[0];
            data.OpenMode = mode;
            data.Callback = forwardToEngine;
            archive = RAROpenArchiveEx(&data);
            reply.put(static_cast<uint8_t>(archive != nullptr)).put(data.OpenResult).put(data.Flags);
            sent = reply.send(Engine, rarchannel::Kind::Opened);
        }
        else if (kind == rarchannel::Kind::ReadHeader && archive && request.complete())
        {
            std::memset(&header, 0, sizeof header);
            header.RedirName = redirName.data();
            header.RedirNameSize = static_cast<unsigned int>(redirName.size());
            redirName.front() = L'\0';
            const int32_t result = RARReadHeaderEx(archive, &header);
            redirName.back() = L'\0';
            reply.put(result).putBytes(&header, sizeof header).putWide(redirName.data());
            sent = reply.send(Engine, rarchannel::Kind::Header);
        }
        else if (kind == rarchannel::Kind::Process && archive)
        {
            int32_t operation = 0;
            std::wstring destination;
            if (!request.get(operation).getWide(destination).complete())
                return 2;
            const int32_t result =
                RARProcessFileW(archive, operation, destination.empty() ? nullptr : &destination[0], nullptr);
            sent = reply.put(result).send(Engine, rarchannel::Kind::Processed);
        }
        if (!sent)
            return 2;
    }
    if (archive)
        RARCloseArchive(archive);
    return 0;
}
