// The maker's addresses that the native side opens; each equals its entry of the native
// allow-list character for character, since both come from the same build settings.

interface ApprovedLinks {
  supportEmail: string;
  productPage: string;
  supportPage: string;
  termsOfUse: string;
  privacyPolicy: string;
}

declare const __ZEMVARI_APPROVED_LINKS__: ApprovedLinks;

export const support_mail_url = __ZEMVARI_APPROVED_LINKS__.supportEmail;
export const product_page_url = __ZEMVARI_APPROVED_LINKS__.productPage;
export const support_page_url = __ZEMVARI_APPROVED_LINKS__.supportPage;
export const terms_of_use_url = __ZEMVARI_APPROVED_LINKS__.termsOfUse;
export const privacy_policy_url = __ZEMVARI_APPROVED_LINKS__.privacyPolicy;
