// The floor of the answer path: one thread doing what the console must do for
// `access mac -curmodel` and `access mac -userlist`, with the same libraries
// and the console's own crypto helper and framing: key exchange, protobuf
// envelope, SM4-CBC, 134-byte frame over the Unix socket, a blocking read of
// the answer, decryption, parsing, the same text, one write. The terminal
// stays in canonical mode (the kernel echoes). answer_bench runs it beside the
// console.
//
//   floor_console SOCKET
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Vkt.AccessControl.pb.h"
#include "Vkt.Business.pb.h"
#include "Vkt.ComDefine.pb.h"
#include "Vkt.EncAndDec.pb.h"
#include "Vkt.HostInfo.pb.h"
#include "base/VktCommonUtil.h"
#include "base/VktEncDecUtil.h"
#include "net/VktMessage.h"
#include "resolver/VktLineEditor.h"
#include "resolver/VktUiTexts.h"

namespace {

namespace Com = Vkt::ComDefine;

// One connection to the daemon: the socket, the session crypto, whether packets are encrypted yet,
// the sequence counter, and the reassembly state that receive keeps across calls.
struct Link {
    int fd = -1;
    VktEncDecUtil crypto;
    bool encrypted = false;
    // Every send takes the next number, the key upload and the user packet included, so the first
    // console command goes out as number 3.
    uint32_t nextSeq = 1;
    VktMessage assembler;
    std::string pending;  // bytes read beyond the last packet

    bool send(int module, int command, const std::string& commandData) {
        Vkt::Business::Businessdata data;
        data.set_nmoduletype(static_cast<Com::EModuleType>(module));
        data.mutable_moduledata()->set_ncommandid(static_cast<Com::ECmdType>(command));
        data.mutable_moduledata()->set_commanddata(commandData);
        Vkt::Business::MessageData msg;
        msg.set_strfromuserid("vktsecCommd");
        msg.set_strtosessionid("vktsecd");
        msg.set_nseqid(nextSeq++);
        msg.set_ndatatype(Com::PackDataReq);
        msg.set_ncreate_time(static_cast<uint64_t>(nowMicros()));
        data.SerializeToString(msg.mutable_bybusinessdata());
        const std::string body = msg.SerializeAsString();
        // The head's bytes are reserved first and the body, encrypted or plain, is appended behind
        // them; the length put in the head is everything after that reserve.
        std::string packet(kVktMsgHeadSize, '\0');
        if (encrypted) {
            if (!crypto.encryptData(body.data(), body.size(), packet)) return false;
        } else {
            packet += body;
        }
        VktMsgHead head =
            VktMsgHead::forBody(static_cast<uint32_t>(packet.size() - kVktMsgHeadSize));
        // Only the first four bytes of the head are copied; any further reserved head bytes stay
        // zero.
        std::memcpy(&packet[0], head.bytes, 4);
        // A short write counts as a failure; nothing is retried.
        return ::write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size());
    }

    // Blocks for the next whole packet; its plain body goes to `body`.
    bool receive(std::string& body) {
        char buf[65536];
        for (;;) {
            if (!pending.empty()) {
                HBuf chunk{pending.data(), pending.size()};
                // appendData returns how many of the offered bytes it did not take, and the loop
                // below keeps that tail for the next packet.
                int surplus = assembler.appendData(chunk);
                if (assembler.isOversize()) return false;
                // Drops the bytes the assembler consumed; e.g. 200 pending bytes with a packet
                // completing after 150 give surplus 50, so 150 are erased and 50 stay; a surplus
                // of zero or less clears everything.
                pending.erase(0, pending.size() - static_cast<size_t>(surplus > 0 ? surplus : 0));
                if (assembler.isComplete()) {
                    const size_t n = static_cast<size_t>(assembler.bodyLength());
                    bool ok = encrypted ? crypto.decryptData(assembler.body(), n, body)
                                        : (body.assign(assembler.body(), n), true);
                    assembler.reset();
                    if (ok) return true;
                    // A packet that fails decryption is dropped and the loop goes on to the next
                    // one.
                    continue;
                }
            }
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            // End of stream or any error other than EINTR ends the wait with false.
            if (n <= 0) return false;
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    // Order matters: the first packet is read in the clear as the peer's signed public key, the
    // generated symmetric key is uploaded while encrypted is still false, and only the user packet
    // after it is encrypted. Parse results are ignored, so a malformed key packet shows up only as
    // a failed verification.
    bool keyExchange() {
        std::string body;
        if (!receive(body)) return false;
        Vkt::Business::MessageData msg;
        msg.ParsePartialFromString(body);
        Vkt::Business::Businessdata data;
        data.ParsePartialFromString(msg.bybusinessdata());
        Vkt::EncAndDec::PubKeyInfo info;
        info.ParsePartialFromString(data.moduledata().commanddata());
        std::string cipher;
        if (!crypto.verifyPeerPubKey(info.bypubkey(), info.bypubkeysign()) ||
            !crypto.generateSymKey(cipher)) {
            return false;
        }
        Vkt::EncAndDec::EncMsgData upload;
        upload.set_bymsg(cipher);
        if (!send(Com::Module_Base, Com::base_cmsKeyUp, upload.SerializeAsString())) return false;
        // From here on send encrypts and receive decrypts every packet.
        encrypted = true;
        Vkt::HostInfo::SystemUserReq user;
        user.set_struser("floor");
        return send(Com::Module_HostInfo, Com::hostInfo_setUser, user.SerializeAsString());
    }

    // Reads until the answer to `command`; acknowledgements and other packets
    // are passed over.
    bool awaitAnswer(int command, std::string& commandData) {
        std::string body;
        while (receive(body)) {
            Vkt::Business::MessageData msg;
            msg.ParsePartialFromString(body);
            // Acknowledgements and requests differ from answers by data type, so only PackDataAsr
            // packets are looked at further.
            if (msg.ndatatype() != Com::PackDataAsr) continue;
            Vkt::Business::Businessdata data;
            data.ParsePartialFromString(msg.bybusinessdata());
            if (data.moduledata().ncommandid() != command) continue;
            commandData = data.moduledata().commanddata();
            return true;
        }
        // Reached only when receive fails; a wrong answer never ends the wait.
        return false;
    }
};

// One cell as the console's table lays it out: a blank, the text, blanks to
// the column width (a character of three bytes is two columns wide).
void cell(std::string& out, const std::string& text, int width) {
    int shown = 0;
    // A byte of 0x80 or above is taken as the lead of a three-byte character counting two columns:
    // a six-byte name of two such characters shows as 4 columns, so width 20 adds 16 blanks.
    for (size_t i = 0; i < text.size(); i += static_cast<unsigned char>(text[i]) >= 0x80 ? 3 : 1) {
        shown += static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    }
    out += ' ';
    out += text;
    // Text wider than the column is neither cut nor padded.
    if (width > shown) out.append(static_cast<size_t>(width - shown), ' ');
}

std::string modelText(const std::string& commandData) {
    Vkt::AccessControl::AccessModeConfig config;
    config.ParsePartialFromString(commandData);
    std::string name;
    // A mode that is neither BLP nor Biba leaves the name empty, so only the label and the newline
    // are printed.
    if (config.nmode() == Vkt::AccessControl::AccessMode_BLP) name = wordBlpModel;
    if (config.nmode() == Vkt::AccessControl::AccessMode_Biba) name = wordBibaModel;
    return labelAllModels + name + "\n";
}

// A header row, then one row per user numbered from 1; each row ends in a blank and a newline, and
// an empty line closes the table.
std::string userTableText(const std::string& commandData) {
    Vkt::AccessControl::LookUserAsr users;
    users.ParsePartialFromString(commandData);
    std::string out;
    out.reserve(static_cast<size_t>(users.users_size()) * 40 + 64);
    cell(out, titleIndex, 10);
    cell(out, titleUserName, 20);
    out += " \n";
    for (int i = 0; i < users.users_size(); ++i) {
        cell(out, std::to_string(i + 1), 10);
        cell(out, users.users(i).strusername(), 20);
        out += " \n";
    }
    out += '\n';
    return out;
}

// Repeats partial writes until all is out; on error it stops without a word, leaving the rest
// unwritten.
void writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// Exit status 2 for wrong usage, 1 when the link cannot be keyed or a request fails, and 0 at end
// of input or on exit.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
        return 2;
    }
    Link link;
    link.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path longer than sun_path is cut to fit.
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", argv[1]);
    if (::connect(link.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        !link.keyExchange()) {
        std::fprintf(stderr, "floor_console: no keyed link to %s\n", argv[1]);
        return 1;
    }
    char line[1024];
    for (;;) {
        writeAll(kVktShellPrompt);
        // Each read is taken as one whole command.
        ssize_t n = ::read(STDIN_FILENO, line, sizeof(line) - 1);
        if (n <= 0) return 0;
        std::string command(line, static_cast<size_t>(n));
        // Trailing newline and carriage-return characters are stripped so the comparisons below
        // see the bare command.
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) {
            command.pop_back();
        }
        int cmd = 0;
        if (command == "access mac -curmodel") cmd = Com::access_GetMode;
        if (command == "access mac -userlist") cmd = Com::access_getAllUsers;
        if (command == "exit") return 0;
        // An unknown or empty line prints nothing and just shows the prompt again.
        if (cmd == 0) continue;
        std::string answer;
        // Both requests carry empty command data; a failed send or a lost link ends the program
        // with 1.
        if (!link.send(Com::Module_AccessControl, cmd, std::string()) ||
            !link.awaitAnswer(cmd, answer)) {
            return 1;
        }
        writeAll(cmd == Com::access_GetMode ? modelText(answer) : userTableText(answer));
    }
}
