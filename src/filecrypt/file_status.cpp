#include "file_status.h"

#include <string>

#include "platform/platform.h"

namespace vorandel {

namespace {

void reportStatus(FileStatus status, const char* inputName) {
    switch (status) {
        case FileStatus::Done:
            break;
        case FileStatus::OpenFailed:
            platform::writeMessage(std::string("Datoteka \"") + inputName +
                                   "\" ne moze se otvoriti\n");
            break;
        case FileStatus::ReadFailed:
            platform::writeMessage("Greska pri citanju datoteke!!\n");
            break;
        case FileStatus::WriteFailed:
            platform::writeMessage("Greska pri upisu u datoteku!!\n");
            break;
        case FileStatus::OutputIsInput:
            platform::writeMessage("Izlazna datoteka ne smije biti ista kao ulazna!!\n");
            break;
        case FileStatus::BadCiphertext:
            platform::writeMessage("Neispravna kriptirana datoteka ili pogresan kljuc!!\n");
            break;
    }
}

}  // namespace

int reportFileResult(const FileResult& result, const char* inputName) {
    if (result.status == FileStatus::Done) {
        return 0;
    }
    reportStatus(result.status, inputName);
    platform::writeSystemError(result.reason);
    return 1;
}

}  // namespace vorandel
