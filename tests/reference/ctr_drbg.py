#!/usr/bin/python3
"""CTR_DRBG of NIST SP 800-90A (AES-256, with the derivation function, no
reseeding, no additional input), written from the standard's description
over the AES of Python's cryptography package: the independent account of
what the token's random stream must hand out.

    ctr_drbg.py ENTROPY NONCE PERSONALIZATION N [N ...]

instantiates from the three texts (their UTF-8 bytes) and prints the hex of
one Generate call of N bytes per argument, one line each. Exits with 77
when the cryptography package is missing."""
import sys

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    print("SKIP: no cryptography package (Debian: python3-cryptography)")
    sys.exit(77)

KEY_LEN, BLOCK_LEN = 32, 16
SEED_LEN = KEY_LEN + BLOCK_LEN


def aes(key, block):
    encryptor = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return encryptor.update(block) + encryptor.finalize()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def bcc(key, data):
    chain = bytes(BLOCK_LEN)
    for at in range(0, len(data), BLOCK_LEN):
        chain = aes(key, xor(chain, data[at:at + BLOCK_LEN]))
    return chain


def block_cipher_df(data, length):
    s = len(data).to_bytes(4, "big") + length.to_bytes(4, "big") + data + b"\x80"
    s += bytes(-len(s) % BLOCK_LEN)
    key = bytes(range(KEY_LEN))
    temp = b""
    i = 0
    while len(temp) < SEED_LEN:
        temp += bcc(key, i.to_bytes(4, "big") + bytes(BLOCK_LEN - 4) + s)
        i += 1
    key, x = temp[:KEY_LEN], temp[KEY_LEN:SEED_LEN]
    temp = b""
    while len(temp) < length:
        x = aes(key, x)
        temp += x
    return temp[:length]


class CtrDrbg:
    def __init__(self, entropy, nonce, personalization):
        self.key, self.v = bytes(KEY_LEN), bytes(BLOCK_LEN)
        self.update(block_cipher_df(entropy + nonce + personalization, SEED_LEN))

    def next_block(self):
        self.v = ((int.from_bytes(self.v, "big") + 1) % (1 << 128)).to_bytes(BLOCK_LEN, "big")
        return aes(self.key, self.v)

    def update(self, provided):
        temp = b""
        while len(temp) < SEED_LEN:
            temp += self.next_block()
        temp = xor(temp[:SEED_LEN], provided)
        self.key, self.v = temp[:KEY_LEN], temp[KEY_LEN:]

    def generate(self, n):
        out = b""
        while len(out) < n:
            out += self.next_block()
        self.update(bytes(SEED_LEN))
        return out[:n]


def main():
    entropy, nonce, personalization = (a.encode() for a in sys.argv[1:4])
    drbg = CtrDrbg(entropy, nonce, personalization)
    for n in sys.argv[4:]:
        print(drbg.generate(int(n)).hex())


if __name__ == "__main__":
    main()
