// The maker's addresses that the native side opens; each must equal its entry of the native
// allow-list character for character, or the command refuses it.

export const support_mail_url = "mailto:support@pellack.dev";
export const product_page_url = "https://pellack.dev/zemvari/";
export const support_page_url = "https://pellack.dev/zemvari/support/";
export const terms_of_use_url = "https://docs.pellack.dev/zemvari/terms/";
export const privacy_policy_url = "https://docs.pellack.dev/zemvari-privacy/";
