#include "image/cipher.h"

namespace telvir {

// The key is assembled here at run time rather than kept as one constant array, so it does not
// sit in the executable as a single searchable run of bytes.
void PrepareStationCipher(Rc6w8r8b10& cipher) {
    auto& K = cipher.CipherKey;
    K[0] = 0x5A;
    K[1] = 0xC3;
    K[2] = 0x17;
    K[3] = 0x8E;
    K[4] = 0x42;
    K[5] = 0xF9;
    K[6] = 0x06;
    K[7] = 0xB1;
    K[8] = 0x6D;
    K[9] = 0x24;
    cipher.KeySetup(K);
}

} // namespace telvir
