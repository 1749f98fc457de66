// Writes the program's short notice sounds as 16-bit mono WAV files:
// <kind>.wav for each kind, made of a few soft sine tones.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 22050;

// A tone with hz 0 is a silent gap of the given length.
struct Tone {
    double hz;
    double seconds;
};

void put16(std::ofstream& out, uint16_t v) {
    // Low byte first, as WAV requires, whatever the host's byte order: 22050 (0x5622) is written
    // as 22 56.
    out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
}
void put32(std::ofstream& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

std::vector<int16_t> synth(const std::vector<Tone>& tones) {
    std::vector<int16_t> pcm;
    for (const Tone& t : tones) {
        // Part samples are dropped: 0.09 s gives 1984.5, so 1984 samples.
        const int n = static_cast<int>(t.seconds * RATE);
        for (int i = 0; i < n; ++i) {
            // Short fade in and a longer fade out so the tones do not click.
            const double env = std::min(1.0, i / (0.005 * RATE)) * std::min(1.0, (n - i) / (0.04 * RATE));
            // The fades span about 110 samples in and 882 out. The factor 0.35 keeps peaks near
            // 11468, well inside 16 bits, so the cast below cannot overflow.
            const double v = t.hz > 0 ? std::sin(2 * M_PI * t.hz * i / RATE) * env * 0.35 : 0;
            pcm.push_back(static_cast<int16_t>(v * 32767));
        }
    }
    return pcm;
}

bool write_wav(const std::filesystem::path& file, const std::vector<int16_t>& pcm) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. With 1984 samples that is 36 + 3968 = 4004.
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    // Length of the format fields that follow, up to the bits per sample.
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, RATE);
    // Bytes per second, at two bytes per mono sample.
    put32(out, RATE * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    // The cast keeps the bit pattern, so -1 is stored as FF FF.
    for (int16_t s : pcm) put16(out, static_cast<uint16_t>(s));
    // After a failed open the writes do nothing and this is false.
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tw_sound_render OUTDIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<std::pair<std::string, std::vector<Tone>>> sounds = {
        {"info", {{880, 0.12}}},
        {"success", {{660, 0.09}, {880, 0.09}, {1320, 0.14}}},
        {"warning", {{740, 0.14}, {0, 0.05}, {740, 0.14}}},
        {"error", {{440, 0.16}, {330, 0.24}}},
        {"notify", {{1046, 0.1}, {0, 0.04}, {1318, 0.16}}},
        {"checkout", {{784, 0.08}, {988, 0.08}, {1175, 0.08}, {1568, 0.16}}},
        {"scan", {{1760, 0.07}}},
        {"scan_fail", {{300, 0.12}, {0, 0.04}, {300, 0.12}}},
    };
    // Stops at the first failure; files already written stay.
    for (const auto& [kind, tones] : sounds) {
        if (!write_wav(dir / (kind + ".wav"), synth(tones))) {
            std::fprintf(stderr, "cannot write %s.wav\n", kind.c_str());
            return 1;
        }
    }
    return 0;
}
