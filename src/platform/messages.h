// The program's fixed messages, in Croatian, as it prints them on standard output with
// writeMessage: scripts read them, so each goes out byte for byte as it stands here, the key
// file's name misspelt "maskerkey" in two of them among the rest. The front end, the key store
// and the file transformer print them, and the tests expect them, all from here: the lowest
// floor that every one of them reaches, beside writeMessage.
#pragma once

#include <string>
#include <string_view>

namespace vorandel::messages {

// The command line was not accepted.
inline constexpr char USAGE[] =
    "Koristenje programa:\n"
    "\tvorandel.exe <k/d> <file> <optional>\n"
    "\t<k/d>: -crypt, -decrypt\n"
    "\t<file>: ime datoteke koja se kriptira ili dekriptira\n"
    "\t<optional>: -init => kod kriptiranja, generira novi kljuc\n"
    "\n";

// The key file, when a run cannot go on without a key.
inline constexpr char MISSING_KEY[] = "Ne postoji datoteka \"vorandel.maskerkey\" !!!\n";
inline constexpr char MALFORMED_KEY[] = "Neispravna datoteka \"vorandel.masterkey\" !!!\n";
// openFailed's message for the key file, whole, for the key store's refusals.
inline constexpr char UNREADABLE_KEY[] = "Datoteka \"vorandel.masterkey\" ne moze se otvoriti\n";
inline constexpr char NOT_PROTECTED[] = "Datoteka \"vorandel.masterkey\" nije zasticena!!!\n";
inline constexpr char NO_RANDOM[] = "Nemoguce generirati kljuc!!\n";
inline constexpr char KEY_NOT_CREATED[] = "Nemoguce stvoriti datoteku \"vorandel.maskerkey\" !!!\n";

// A file operation that failed.
inline std::string openFailed(std::string_view fileName) {
    return "Datoteka \"" + std::string(fileName) + "\" ne moze se otvoriti\n";
}
inline constexpr char READ_FAILED[] = "Greska pri citanju datoteke!!\n";
inline constexpr char WRITE_FAILED[] = "Greska pri upisu u datoteku!!\n";
inline constexpr char OUTPUT_IS_INPUT[] = "Izlazna datoteka ne smije biti ista kao ulazna!!\n";
inline constexpr char BAD_CIPHERTEXT[] = "Neispravna kriptirana datoteka ili pogresan kljuc!!\n";

// Memory that the run could not have, wherever it was asked for.
inline constexpr char OUT_OF_MEMORY[] = "Nedovoljno memorije!!\n";

}  // namespace vorandel::messages
