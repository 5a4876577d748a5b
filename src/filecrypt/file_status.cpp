#include "file_status.h"

#include <cstdio>

namespace vorandel {

int reportFileStatus(FileStatus status, const char* inputName) {
    switch (status) {
        case FileStatus::Done:
            return 0;
        case FileStatus::OpenFailed:
            // The name is an argument of the format, never the format itself.
            std::printf("Datoteka \"%s\" ne moze se otvoriti\n", inputName);
            break;
        case FileStatus::ReadFailed:
            std::fputs("Greska pri citanju datoteke!!\n", stdout);
            break;
        case FileStatus::WriteFailed:
            std::fputs("Greska pri upisu u datoteku!!\n", stdout);
            break;
        case FileStatus::OutputIsInput:
            std::fputs("Izlazna datoteka ne smije biti ista kao ulazna!!\n", stdout);
            break;
        case FileStatus::BadCiphertext:
            std::fputs("Neispravna kriptirana datoteka ili pogresan kljuc!!\n", stdout);
            break;
    }
    return 1;
}

}  // namespace vorandel
