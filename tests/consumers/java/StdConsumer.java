/* The standard mechanisms of the module through Java's SunPKCS11
 * provider, each result checked on the plain-Java side (the JDK's own
 * providers): Signature (SHA256withRSA, SHA256withECDSA, RSASSA-PSS),
 * Cipher (RSA/ECB/PKCS1Padding, AES/CBC/PKCS5Padding, AES/GCM/NoPadding)
 * both ways, and KeyPairGenerator (RSA, EC) with a signature of each new
 * pair.
 *
 *   java StdConsumer.java CONFIG RSA-PKCS8-DER [fault]
 *
 * CONFIG is the SunPKCS11 configuration file; the keystore holds the
 * entries "rsa" and "ec" (a key and a certificate each, from an objects
 * file), and RSA-PKCS8-DER is the RSA private key as plain Java reads it.
 * With "fault", only the signature is made, and its failure is the
 * result. Prints "ok - ..." or "not ok - ..." a line; exit status 1 when a
 * check failed. */
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.PublicKey;
import java.security.Security;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.security.spec.MGF1ParameterSpec;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.PSSParameterSpec;
import java.security.spec.X509EncodedKeySpec;
import java.util.Arrays;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public class StdConsumer {
    static int failures = 0;
    static final byte[] DATA = "the data a Java consumer signs and encrypts".getBytes();

    static void check(String what, boolean ok) {
        System.out.println((ok ? "ok - " : "not ok - ") + what);
        if (!ok) failures++;
    }

    interface Step {
        void run() throws Exception;
    }

    static void step(String what, Step step) {
        try {
            step.run();
        } catch (Exception e) {
            check(what + ": " + e, false);
        }
    }

    /* Signs on the token, verifies with the JDK's own provider. */
    static void signature(Provider token, String algorithm, PrivateKey key, PublicKey publicKey,
                          PSSParameterSpec pss) throws Exception {
        Signature signer = Signature.getInstance(algorithm, token);
        if (pss != null) signer.setParameter(pss);
        signer.initSign(key);
        signer.update(DATA);
        byte[] signature = signer.sign();
        Signature verifier = Signature.getInstance(algorithm);
        check(algorithm + ": the JDK takes the verifier from " + verifier.getProvider().getName(),
              verifier.getProvider() != token);
        if (pss != null) verifier.setParameter(pss);
        verifier.initVerify(publicKey);
        verifier.update(DATA);
        check(algorithm + ": the token's signature verifies in plain Java", verifier.verify(signature));
    }

    /* Encrypts on one side and decrypts on the other, both ways. */
    static void cipher(Provider token, String transformation, java.security.Key encryptKey,
                       java.security.Key decryptKey, java.security.spec.AlgorithmParameterSpec params)
        throws Exception {
        Cipher tokenCipher = Cipher.getInstance(transformation, token);
        Cipher plain = Cipher.getInstance(transformation);
        check(transformation + ": plain Java runs it in " + plain.getProvider().getName(),
              plain.getProvider() != token);
        tokenCipher.init(Cipher.ENCRYPT_MODE, encryptKey, params);
        byte[] sealed = tokenCipher.doFinal(DATA);
        plain.init(Cipher.DECRYPT_MODE, decryptKey, params);
        check(transformation + ": plain Java decrypts the token's ciphertext",
              Arrays.equals(DATA, plain.doFinal(sealed)));
        plain.init(Cipher.ENCRYPT_MODE, encryptKey, params);
        byte[] theirs = plain.doFinal(DATA);
        tokenCipher.init(Cipher.DECRYPT_MODE, decryptKey, params);
        check(transformation + ": the token decrypts plain Java's ciphertext",
              Arrays.equals(DATA, tokenCipher.doFinal(theirs)));
    }

    public static void main(String[] args) throws Exception {
        Provider token = Security.getProvider("SunPKCS11").configure(args[0]);
        Security.addProvider(token);
        KeyStore store = KeyStore.getInstance("PKCS11", token);
        store.load(null, "tiwa".toCharArray());
        PrivateKey rsa = (PrivateKey) store.getKey("rsa", null);
        PrivateKey ec = (PrivateKey) store.getKey("ec", null);
        PublicKey rsaPublic = store.getCertificate("rsa").getPublicKey();
        PublicKey ecPublic = store.getCertificate("ec").getPublicKey();
        check("the keystore holds both key entries", rsa != null && ec != null);

        if (args.length > 2 && args[2].equals("fault")) {
            try {
                Signature signer = Signature.getInstance("SHA256withRSA", token);
                signer.initSign(rsa);
                signer.update(DATA);
                signer.sign();
                check("the fault rule fails the signature", false);
            } catch (Exception e) {
                check("the fault rule fails the signature: " + e.getMessage(),
                      String.valueOf(e.getMessage()).contains("CKR_DEVICE_ERROR"));
            }
            System.exit(failures == 0 ? 0 : 1);
        }

        step("SHA256withRSA", () -> signature(token, "SHA256withRSA", rsa, rsaPublic, null));
        step("SHA256withECDSA", () -> signature(token, "SHA256withECDSA", ec, ecPublic, null));
        step("RSASSA-PSS",
             () -> signature(token, "RSASSA-PSS", rsa, rsaPublic,
                             new PSSParameterSpec("SHA-256", "MGF1", MGF1ParameterSpec.SHA256, 32, 1)));

        PrivateKey rsaPlain = KeyFactory.getInstance("RSA").generatePrivate(
            new PKCS8EncodedKeySpec(Files.readAllBytes(Path.of(args[1]))));
        step("RSA/ECB/PKCS1Padding", () -> {
            Cipher plain = Cipher.getInstance("RSA/ECB/PKCS1Padding");
            plain.init(Cipher.ENCRYPT_MODE, rsaPublic);
            byte[] sealed = plain.doFinal(DATA);
            Cipher tokenCipher = Cipher.getInstance("RSA/ECB/PKCS1Padding", token);
            tokenCipher.init(Cipher.DECRYPT_MODE, rsa);
            check("RSA/ECB/PKCS1Padding: the token decrypts plain Java's ciphertext",
                  Arrays.equals(DATA, tokenCipher.doFinal(sealed)));
            tokenCipher.init(Cipher.ENCRYPT_MODE, rsaPublic);
            byte[] theirs = tokenCipher.doFinal(DATA);
            plain.init(Cipher.DECRYPT_MODE, rsaPlain);
            check("RSA/ECB/PKCS1Padding: plain Java decrypts the token's ciphertext",
                  Arrays.equals(DATA, plain.doFinal(theirs)));
        });

        SecretKeySpec aes = new SecretKeySpec(new byte[] {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                          13, 14, 15}, "AES");
        byte[] iv = new byte[16];
        for (int i = 0; i < iv.length; i++) iv[i] = (byte) (15 - i);
        step("AES/CBC/PKCS5Padding",
             () -> cipher(token, "AES/CBC/PKCS5Padding", aes, aes, new IvParameterSpec(iv)));
        step("AES/GCM/NoPadding",
             () -> cipher(token, "AES/GCM/NoPadding", aes, aes,
                          new GCMParameterSpec(128, Arrays.copyOf(iv, 12))));

        for (String[] kind : new String[][] {{"RSA", "SHA256withRSA"}, {"EC", "SHA256withECDSA"}}) {
            step("KeyPairGenerator " + kind[0], () -> {
                KeyPairGenerator generator = KeyPairGenerator.getInstance(kind[0], token);
                if (kind[0].equals("RSA"))
                    generator.initialize(2048);
                else
                    generator.initialize(new ECGenParameterSpec("secp256r1"));
                KeyPair pair = generator.generateKeyPair();
                PublicKey generated = KeyFactory.getInstance(kind[0]).generatePublic(
                    new X509EncodedKeySpec(pair.getPublic().getEncoded()));
                check("KeyPairGenerator " + kind[0] + ": plain Java reads the public key",
                      generated != null);
                signature(token, kind[1], pair.getPrivate(), generated, null);
            });
        }
        System.exit(failures == 0 ? 0 : 1);
    }
}
